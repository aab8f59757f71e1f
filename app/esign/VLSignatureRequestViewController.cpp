#include "esign/VLSignatureRequestViewController.h"

#include "esign/PdfFieldKinds.h"
#include "esign/VLPDFElementViewController.h"
#include "esign/VLPDFTemplateElementView.h"
#include "kit/Fonts.h"
#include "kit/Palette.h"
#include "kit/VLButton.h"
#include "kit/VLHintViewController.h"
#include "kit/VLStringValidator.h"
#include "kit/VLTextInputView.h"
#include "services/data/VLClientsController.h"
#include "services/network/ApiErrors.h"
#include "services/records/Client.h"
#include "services/records/ClientUser.h"
#include "services/records/FileUpload.h"
#include "services/records/Firm.h"
#include "services/records/SignatureRequest.h"
#include "services/records/User.h"
#include "services/session/ApplicationServices.h"
#include "services/session/VLUserService.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace vellora {

namespace {

constexpr char kChooseSignerMessage[] = "Choose a signer for every field";

// A round "?" that carries a hint.
class HelpIcon : public QWidget {
public:
    explicit HelpIcon(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color::vl_lightTitleTextColor(), 1.2));
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        painter.setFont(font::vl_boldFontWithSize(10));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("?"));
    }
};

QLabel* plainLabel(const QString& text, QWidget* parent, const QFont& font) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

}  // namespace

VLSignatureRequestViewController::VLSignatureRequestViewController(VLPersistenceController* persistenceController,
                                                                   QWidget* parent)
    : QWidget(parent),
      persistenceController_(persistenceController ? persistenceController
                                                   : ApplicationServices::shared().persistenceController()) {
    clientsController_ = std::make_unique<VLClientsController>(persistenceController_.data());
    userService_ = std::make_unique<VLUserService>(persistenceController_.data());
    buildInterface();

    // Step 1: the page view, at 100 %, with the screen as its delegate.
    pdfView_->setVlDelegate(this);

    // Steps 2 and 3: the hints over the two help icons.
    VLHintViewController::hintViewControllerForView(remindersHelpView_, 15.0,
                                                    VLPDFElementViewController::noSignerMessage(), true,
                                                    &remindersPopoverViewController_);
    VLHintViewController::hintViewControllerForView(
        sendHelpView_, 15.0, QStringLiteral("The signature request will be sent after uploading the document"), true,
        &sendPopoverViewController_);

    // The same texts for those who cannot hover the icons.
    remindersToggle_->setAccessibleDescription(VLPDFElementViewController::noSignerMessage());
    sendCheckBox_->setAccessibleDescription(
        QStringLiteral("The signature request will be sent after uploading the document"));

    // Steps 4 and 5: the reminder inputs. Each title sits over the value it
    // stores: the delay is the inactivity threshold, the count the limit.
    for (VLTextInputView* input : {repeatCountInput_, repeatDelayInput_}) {
        input->setInputStringValidator(
            VLStringValidator::stringValidatorForMinNumber(1, VLStringValidator::NSNotFound));
        input->setKeepErrorOnResignKey(true);
    }
    QPointer<VLSignatureRequestViewController> self(this);
    repeatCountInput_->setValueDidChangeHandler([self](const QString& text) {
        if (self) self->setReminderRepeatCount(VLStringValidator::leadingIntegerValue(text));
    });
    repeatDelayInput_->setValueDidChangeHandler([self](const QString& text) {
        if (self) self->setReminderRepeatDelayDays(VLStringValidator::leadingIntegerValue(text));
    });
    // The delay comes first on the screen: Tab or Return moves on to the
    // count, and from the count on to the next control.
    repeatDelayInput_->setNextResponderHandler([self] {
        if (self) self->repeatCountInput_->becomeFirstResponder();
    });
    repeatCountInput_->setNextResponderHandler([self] {
        if (self) self->sendCheckBox_->setFocus(Qt::TabFocusReason);
    });

    // Step 6: the templates.
    const QStringList types = pdffield::pasteboardTypes();
    for (int i = 0; i < 3; ++i) {
        templates_[i]->setType(static_cast<std::uint64_t>(i + 1));
        templates_[i]->setPasteboardType(types.at(i));
        templates_[i]->setPlaceHandler([self](VLPDFTemplateElementView* chip) {
            if (self) self->pdfView_->placeFieldInView(chip->pasteboardType());
        });
    }

    // Step 7: store changes.
    if (persistenceController_) {
        if (ManagedObjectContext* context = persistenceController_->managedObjectContext())
            connect(context, &ManagedObjectContext::objectsDidChange, this,
                    &VLSignatureRequestViewController::mocDidChange);
    }

    setReminderRepeatCount(reminderRepeatCount_);
    setReminderRepeatDelayDays(reminderRepeatDelayDays_);
    reloadData();
}

VLSignatureRequestViewController::~VLSignatureRequestViewController() {
    // The overlays go before the document they point into.
    pdfView_->setDocument(nullptr);
}

void VLSignatureRequestViewController::buildInterface() {
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, color::vl_contentViewBackgroundColor());
    setPalette(background);

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* pdfColumn = new QWidget(this);
    auto* pdfLayout = new QVBoxLayout(pdfColumn);
    pdfLayout->setContentsMargins(0, 0, 0, 0);
    pdfView_ = new VLPDFView(pdfColumn);
    connect(pdfView_, &VLPDFView::pageFailed, this, [this](const PdfFailure& failure) {
        // The reader ended over a page past its time or memory: no page
        // can be drawn now. Each says so on it; no field goes on what does
        // not show, and SAVE says why, as for a file that did not open.
        if (!fileUpload_ || !document_) return;
        pdfErrorMessage_ = QStringLiteral("\"%1\" cannot be shown whole: %2.")
                               .arg(QFileInfo(fileUpload_->path()).fileName(), failure.reason);
        enableControls(controlsEnabled_);
    });
    pdfErrorLabel_ = plainLabel(QString(), pdfColumn, font::vl_regularFontWithSize(14));
    pdfErrorLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    pdfErrorLabel_->setWordWrap(true);
    pdfErrorLabel_->setMargin(24);
    QPalette errorPalette = pdfErrorLabel_->palette();
    errorPalette.setColor(QPalette::WindowText, color::vl_redErrorColor());
    pdfErrorLabel_->setPalette(errorPalette);
    pdfErrorLabel_->hide();
    pdfLayout->addWidget(pdfErrorLabel_, 1);
    pdfLayout->addWidget(pdfView_, 1);
    // The screen starts on its first control, the pages (their ring shows
    // it), so that the keys scroll them at once.
    setFocusProxy(pdfView_);
    root->addWidget(pdfColumn, 1);

    auto* side = new QWidget(this);
    side->setFixedWidth(300);
    auto* column = new QVBoxLayout(side);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    backButton_ = new VLButton(side);
    backButton_->setVl_type(VLButtonTypeText);
    backButton_->setText(QStringLiteral("‹ BACK"));
    backButton_->setFocusPolicy(Qt::StrongFocus);
    backButton_->setButtonDidClickHandler([this] { backButtonDidClick(); });
    header->addWidget(backButton_);
    header->addStretch(1);
    column->addLayout(header);

    titleLabel_ = plainLabel(QStringLiteral("E-Signature Request"), side, font::vl_boldFontWithSize(16));
    column->addWidget(titleLabel_);
    auto* hint = plainLabel(QStringLiteral("Drag the fields onto the document's pages, then choose who signs each."),
                            side, font::vl_regularFontWithSize(12));
    hint->setWordWrap(true);
    column->addWidget(hint);
    // Said where signers are asked for, as soon as the client's users are
    // known to be none: nobody can be chosen, whatever is placed.
    noSignerLabel_ = plainLabel(VLPDFElementViewController::noSignerMessage(), side, font::vl_regularFontWithSize(12));
    noSignerLabel_->setWordWrap(true);
    QPalette noSignerPalette = noSignerLabel_->palette();
    noSignerPalette.setColor(QPalette::WindowText, color::vl_redErrorColor());
    noSignerLabel_->setPalette(noSignerPalette);
    noSignerLabel_->hide();
    column->addWidget(noSignerLabel_);
    for (auto& chip : templates_) {
        chip = new VLPDFTemplateElementView(side);
        column->addWidget(chip);
    }

    kbaCheckBox_ = new QCheckBox(QStringLiteral("Require identity verification (KBA)"), side);
    connect(kbaCheckBox_, &QCheckBox::toggled, this, [this](bool on) { requireKBA_ = on; });
    column->addWidget(kbaCheckBox_);

    auto* remindersRow = new QHBoxLayout;
    remindersToggle_ = new QCheckBox(QStringLiteral("Reminders"), side);
    connect(remindersToggle_, &QCheckBox::toggled, this, [this](bool on) { reminderEnabled_ = on; });
    remindersHelpView_ = new HelpIcon(side);
    remindersRow->addWidget(remindersToggle_);
    remindersRow->addWidget(remindersHelpView_);
    remindersRow->addStretch(1);
    column->addLayout(remindersRow);

    repeatDelayInput_ = new VLTextInputView(1, side);
    repeatDelayInput_->setTitle(QStringLiteral("Inactivity Threshold, Days"));
    column->addWidget(repeatDelayInput_);
    repeatCountInput_ = new VLTextInputView(1, side);
    repeatCountInput_->setTitle(QStringLiteral("Limit to"));
    column->addWidget(repeatCountInput_);

    auto* sendRow = new QHBoxLayout;
    sendCheckBox_ = new QCheckBox(QStringLiteral("Send after uploading"), side);
    connect(sendCheckBox_, &QCheckBox::toggled, this, [this](bool on) { send_ = on; });
    sendHelpView_ = new HelpIcon(side);
    sendRow->addWidget(sendCheckBox_);
    sendRow->addWidget(sendHelpView_);
    sendRow->addStretch(1);
    column->addLayout(sendRow);

    column->addStretch(1);
    balanceLabel_ = plainLabel(QString(), side, font::vl_mediumFontWithSize(13));
    column->addWidget(balanceLabel_);
    root->addWidget(side);

    setTabOrder(backButton_, templates_[0]);
    setTabOrder(templates_[0], templates_[1]);
    setTabOrder(templates_[1], templates_[2]);
    setTabOrder(templates_[2], kbaCheckBox_);
    setTabOrder(kbaCheckBox_, remindersToggle_);
}

void VLSignatureRequestViewController::setFileUpload(FileUpload* fileUpload) {
    fileUpload_ = fileUpload;
    requestShown_ = false;
    // A new document drops every placed field.
    pdfView_->setDocument(nullptr);
    document_.reset();
    pdfErrorMessage_.clear();
    pdfErrorLabel_->hide();
    pdfView_->show();
    setFocusProxy(pdfView_);
    const quint64 opening = ++openSerial_;
    if (fileUpload_) {
        // The file may lie on the drive, where a read waits for the portal,
        // and pdfium may take long over a page: it is opened on the PDF
        // thread, and its pages show once it is.
        const QString path = fileUpload_->path();
        QPointer<VLSignatureRequestViewController> self(this);
        PdfFile::open(
            path, this,
            [self, opening, path](std::shared_ptr<PdfFile> file, const PdfFile::Failure& failure) {
                if (!self || opening != self->openSerial_) return;
                if (!file) {
                    self->showPdfError(failure.openingSentence(QFileInfo(path).fileName()));
                    return;
                }
                self->document_ = std::move(file);
                self->pdfView_->setDocument(self->document_);
                // The request's fields go on the pages once both are there.
                if (self->requestShown_) self->placeStoredFields();
                self->enableControls(self->controlsEnabled_);
            },
            pdfLimits_);
    }
    signatureRequest_ = fileUpload_ ? fileUpload_->signatureRequest() : nullptr;
    reloadData();
}

void VLSignatureRequestViewController::showPdfError(const QString& message) {
    pdfErrorMessage_ = message;
    document_.reset();
    pdfView_->setDocument(nullptr);
    pdfErrorLabel_->setText(message);
    pdfErrorLabel_->show();
    pdfView_->hide();
    // No pages to scroll: the keyboard starts on BACK.
    setFocusProxy(backButton_);
    enableControls(controlsEnabled_);
    presentError(error::vl_errorWithDomain(VLAppErrorDomain(), message));
}

void VLSignatureRequestViewController::presentError(const Error& error) const {
    if (presentModalError_) presentModalError_(error);
}

void VLSignatureRequestViewController::enableControls(bool enabled) {
    controlsEnabled_ = enabled;
    // A field can be placed only on pages that show.
    const bool usable = enabled && pdfErrorMessage_.isEmpty() && document_;
    for (VLPDFTemplateElementView* chip : templates_) chip->setEnabled(usable);
}

void VLSignatureRequestViewController::withClientUsers(std::function<void()> then) {
    Client* client = fileUpload_ ? fileUpload_->client() : nullptr;
    if (!client) return;
    if (!client->clientUser().isEmpty() || !client->id_()) return then();
    const quint64 serial = reloadSerial_;
    QPointer<VLSignatureRequestViewController> self(this);
    clientsController_->downloadUsersByIdClient(
        *client->id_(), [self, serial, then = std::move(then)](Client*, const std::optional<Error>& error) {
            if (!self || serial != self->reloadSerial_) return;
            if (error) return self->presentError(*error);
            then();
        });
}

void VLSignatureRequestViewController::reloadData() {
    ++reloadSerial_;
    enableControls(false);
    if (fileUpload_ && !fileUpload_->client()) {
        // Without a client there is nobody to sign: the request shows, the
        // templates stay disabled.
        reloadSignatureRequest();
    } else if (fileUpload_) {
        QPointer<VLSignatureRequestViewController> self(this);
        withClientUsers([self] {
            if (!self) return;
            self->reloadSignatureRequest();
            self->enableControls(true);
        });
    }
    updateFirmBalance();
}

void VLSignatureRequestViewController::updateFirmBalance() {
    firmBalance_.clear();
    balanceLabel_->clear();
    // The screen reloads when it is made and again when it is given its
    // upload, one right after the other: a refresh still on its way brings
    // the balance for both, and the portal is asked once.
    if (firmBalanceAsked_) return;
    firmBalanceAsked_ = true;
    QPointer<VLSignatureRequestViewController> self(this);
    userService_->updateFirmBalanceWithCompletion([self](const std::optional<Error>& error) {
        if (!self) return;
        self->firmBalanceAsked_ = false;
        if (error) return self->presentError(*error);
        User* user = self->userService_->currentlyLoggedInUser();
        if (!user || !user->firm()) return;
        self->firmBalance_ = QString::asprintf("Firm Balance $%.2lf", user->firm()->balance() / 100.0);
        self->balanceLabel_->setText(self->firmBalance_);
    });
}

QStringList VLSignatureRequestViewController::supportedPasteboardTypes() {
    return pdffield::pasteboardTypes();
}

VLPDFElementViewController* VLSignatureRequestViewController::viewControllerForPasteboardType(const QString& type) {
    const pdffield::Kind kind = pdffield::kindForPasteboardType(type);
    if (kind == pdffield::NoKind) return nullptr;
    auto* controller = new VLPDFElementViewController;
    Client* client = fileUpload_ ? fileUpload_->client() : nullptr;
    controller->setClient(client);
    const QList<ClientUser*> users = client ? client->clientUser() : QList<ClientUser*>{};
    controller->setSelectedClientUser(users.isEmpty() ? nullptr : users.first());
    controller->setType(kind);
    return controller;
}

void VLSignatureRequestViewController::reloadSignatureRequest() {
    placeStoredFields();
    setRequireKBA(signatureRequest_ ? signatureRequest_->requireKBA() : false);
    setReminderEnabled(signatureRequest_ ? signatureRequest_->reminderEnabled() : false);
    setReminderRepeatCount(signatureRequest_ ? signatureRequest_->reminderRepeatCount().value_or(1) : 1);
    setReminderRepeatDelayDays(signatureRequest_ ? signatureRequest_->reminderRepeatDelayDays().value_or(3) : 3);
    setSend(signatureRequest_ ? signatureRequest_->send() : false);
    updateForClientUsers();
    requestShown_ = true;
}

void VLSignatureRequestViewController::placeStoredFields() {
    // Without its pages yet the fields would find no page: they are placed
    // when the PDF has opened.
    if (!document_) return;
    Client* client = fileUpload_ ? fileUpload_->client() : nullptr;
    const QList<ClientUser*> users = client ? client->clientUser() : QList<ClientUser*>{};
    if (signatureRequest_) {
        QList<VLPDFElement> elements;
        signatureRequest_->enumerateFieldsWithHandler(
            [&](const QString& key, qint64 page, QPointF location, qint64 userId) {
                const pdffield::Kind kind = pdffield::kindForRequestKey(key);
                if (kind == pdffield::NoKind) return;
                ClientUser* signer = users.isEmpty() ? nullptr : users.first();
                for (ClientUser* user : users) {
                    if (user->id_() == userId) signer = user;
                }
                auto* controller = new VLPDFElementViewController;
                controller->setClient(client);
                controller->setSelectedClientUser(signer);
                controller->setType(kind);
                elements.append(VLPDFElement{controller, page, location});
            });
        pdfView_->setPdfElements(elements);
    }
}

void VLSignatureRequestViewController::updateForClientUsers() {
    Client* client = fileUpload_ ? fileUpload_->client() : nullptr;
    bool canRemind = false;
    if (client) {
        for (ClientUser* user : client->clientUser()) canRemind = canRemind || !user->email().isEmpty();
    }
    noSignerLabel_->setVisible(client && client->clientUser().isEmpty());
    // The placed fields' choosers say the same once the users are known.
    for (VLPDFElementViewController* controller : pdfView_->pdfElementViewControllers()) controller->setClient(client);
    remindersHelpView_->setVisible(!canRemind);
    if (!canRemind) setReminderEnabled(false);
    remindersToggle_->setEnabled(canRemind);
}

void VLSignatureRequestViewController::updateSignatureRequest() {
    if (!signatureRequest_) {
        ManagedObjectContext* context =
            persistenceController_ ? persistenceController_->managedObjectContext() : nullptr;
        signatureRequest_ = managedobject::vl_newInContext<SignatureRequest>(context);
        if (!signatureRequest_) return;
    } else if (!requestShown_) {
        // Its client's users did not arrive (or have not yet): the screen
        // shows neither its fields nor its options, so it keeps them.
        return;
    }
    signatureRequest_->setRequireKBA(requireKBA_);
    signatureRequest_->setReminderEnabled(reminderEnabled_);
    signatureRequest_->setReminderRepeatCount(reminderRepeatCount_);
    signatureRequest_->setReminderRepeatDelayDays(reminderRepeatDelayDays_);
    signatureRequest_->setSend(send_);
    // Fields placed on a PDF that cannot be shown now (or has not opened
    // yet) are kept as stored.
    if (!document_ && !signatureRequest_->fields().isNull()) return;
    signatureRequest_->resetPDFElements();
    for (const VLPDFElement& element : pdfView_->pdfElements()) {
        const QString key = pdffield::requestKeyForKind(element.viewController->type());
        if (key.isEmpty()) continue;
        ClientUser* signer = element.viewController->selectedClientUser();
        const qint64 userId = signer ? signer->id_().value_or(0) : 0;
        signatureRequest_->addPDFElement(key, element.page, element.locationOnPage, userId);
    }
    signatureRequest_->updateFieldsData();
}

SignatureRequest* VLSignatureRequestViewController::signatureRequest() {
    updateSignatureRequest();
    return signatureRequest_;
}

bool VLSignatureRequestViewController::validate() {
    if (!pdfErrorMessage_.isEmpty()) {
        presentError(error::vl_errorWithDomain(VLAppErrorDomain(), pdfErrorMessage_));
        return false;
    }
    if (!repeatCountInput_->performValidate().isEmpty()) return false;
    if (!repeatDelayInput_->performValidate().isEmpty()) return false;
    // A field without a signer would reach the portal with user id 0 after
    // the document was created: refuse it here.
    for (VLPDFElementViewController* controller : pdfView_->pdfElementViewControllers()) {
        if (!controller->selectedClientUser()) {
            // A client without users has nobody to choose: say so, not that
            // a choice was missed.
            const bool nobodyToSign = controller->arrangedClientUsers().isEmpty();
            presentError(error::vl_errorWithDomain(VLAppErrorDomain(),
                                                   nobodyToSign ? VLPDFElementViewController::noSignerMessage()
                                                                : QString::fromLatin1(kChooseSignerMessage)));
            controller->setFocus(Qt::OtherFocusReason);
            pdfView_->ensureWidgetVisible(controller);
            return false;
        }
    }
    return true;
}

void VLSignatureRequestViewController::backButtonDidClick() {
    if (backHandler_) backHandler_();
}

void VLSignatureRequestViewController::mocDidChange(const ContextChanges& changes) {
    if (!fileUpload_) return;
    for (ManagedObject* object : changes.updated) {
        if (object != fileUpload_.data()) continue;
        if (!changes.changedKeysOf(object).contains(QStringLiteral("client"))) continue;
        QMetaObject::invokeMethod(this, &VLSignatureRequestViewController::clientDidChange, Qt::QueuedConnection);
    }
}

void VLSignatureRequestViewController::clientDidChange() {
    // The placed fields stay where they are, without signers: the user
    // chooses them among the new client's users before saving. The request
    // record is left as it is until it is read again.
    ++reloadSerial_;
    enableControls(false);
    Client* client = fileUpload_ ? fileUpload_->client() : nullptr;
    for (VLPDFElementViewController* controller : pdfView_->pdfElementViewControllers()) {
        controller->setClient(client);
        controller->setSelectedClientUser(nullptr);
    }
    QPointer<VLSignatureRequestViewController> self(this);
    withClientUsers([self] {
        if (!self) return;
        self->updateForClientUsers();
        self->enableControls(true);
    });
    if (!client) updateForClientUsers();
}

void VLSignatureRequestViewController::setRequireKBA(bool value) {
    requireKBA_ = value;
    kbaCheckBox_->setChecked(value);
}

void VLSignatureRequestViewController::setReminderEnabled(bool value) {
    reminderEnabled_ = value;
    remindersToggle_->setChecked(value);
}

void VLSignatureRequestViewController::setReminderRepeatCount(qint64 value) {
    reminderRepeatCount_ = value;
    const QString text = QString::number(value);
    if (repeatCountInput_->rawValueString() != text) repeatCountInput_->setValueString(text);
}

void VLSignatureRequestViewController::setReminderRepeatDelayDays(qint64 value) {
    reminderRepeatDelayDays_ = value;
    const QString text = QString::number(value);
    if (repeatDelayInput_->rawValueString() != text) repeatDelayInput_->setValueString(text);
}

void VLSignatureRequestViewController::setSend(bool value) {
    send_ = value;
    sendCheckBox_->setChecked(value);
}

}  // namespace vellora
