#include "workspace/VLDetailPanesController.h"

#include "kit/DisplayName.h"
#include "kit/VLButton.h"
#include "services/data/VLDocumentsController.h"
#include "services/network/ApiErrors.h"
#include "services/records/Bill.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/records/SignatureRequest.h"
#include "workspace/VLFileUploadViewController.h"
#include "workspace/VLSelectBillViewController.h"
#include "workspace/VLSelectDirectoryViewController.h"

#include <QApplication>
#include <QCheckBox>
#include <QVBoxLayout>
#include <QWidget>

namespace vellora {

VLDetailPanesController::VLDetailPanesController(VLPersistenceController* persistenceController, QWidget* host,
                                                 DetailPanesFooter footer, DetailPanesEnvironment environment,
                                                 QObject* parent)
    : QObject(parent),
      persistenceController_(persistenceController),
      host_(host),
      footer_(std::move(footer)),
      environment_(std::move(environment)),
      documentsController_(std::make_unique<VLDocumentsController>(persistenceController)) {
    if (host_ && !host_->layout()) {
        auto* layout = new QVBoxLayout(host_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    prepareFileUploadViewController();
    showPane(form_, Pane::form, QString(), false, false);
}

VLDetailPanesController::~VLDetailPanesController() = default;

void VLDetailPanesController::prepareFileUploadViewController() {
    form_ = new VLFileUploadViewController(persistenceController_.data(), environment_, host_.data());
    QPointer<VLDetailPanesController> self(this);
    form_->setSelectBillHandler([self](VLFileUploadViewController*) {
        if (self) self->presentSelectBillViewController();
    });
    form_->setRequestSignatureHandler([self](VLFileUploadViewController*) {
        if (self) self->presentRequestSignatureViewController();
    });
    folderPicker_ = new VLSelectDirectoryViewController(persistenceController_.data(), environment_, host_.data());
    folderPicker_->hide();
    form_->setSelectDirectoryHandler([self](VLFileUploadViewController* form) {
        if (self) self->presentSelectDirectoryViewControllerForForm(form);
    });
}

void VLDetailPanesController::showPane(QWidget* view, Pane pane, const QString& title, bool doubleClickSubmits,
                                       bool takeKeyboard) {
    // Showing a pane calls out (focus changes, the footer) and the files
    // list may answer with a selection change that shows another pane at
    // once; this switch then stops where it is, and the later one stands.
    const quint64 switchId = ++paneSwitches_;
    const auto superseded = [this, switchId] { return switchId != paneSwitches_; };
    currentView_ = view;
    pane_ = pane;
    QPointer<VLDetailPanesController> self(this);
    const auto submit = [self] {
        if (self) self->submitChanges();
    };
    const auto cancel = [self] {
        if (self) self->cancelChanges();
    };
    if (pane == Pane::folder) {
        folderPicker_->setBackButtonDidClickHandler(cancel);
        if (doubleClickSubmits) folderPicker_->setTableViewDidDoubleClickHandler(submit);
    } else if (pane == Pane::bill && billPicker_) {
        billPicker_->setBackButtonDidClickHandler(cancel);
        if (doubleClickSubmits) billPicker_->setTableViewDidDoubleClickHandler(submit);
    } else if (pane == Pane::signature && signaturePane_.setBackButtonDidClickHandler) {
        signaturePane_.setBackButtonDidClickHandler(cancel);
    }

    // The new pane shows and takes the keyboard before the old one hides:
    // a hidden focus widget hands the keyboard to the next widget in the
    // window, which may be a row of the files list, and a row taking the
    // keyboard selects its record.
    QWidget* focused = QApplication::focusWidget();
    const bool keyboardInPanes = host_ && focused && host_->isAncestorOf(focused);
    if (view && host_ && host_->layout() && host_->layout()->indexOf(view) < 0) host_->layout()->addWidget(view);
    if (view) view->show();
    if (superseded()) return;
    if (view && (pane != Pane::form || takeKeyboard || keyboardInPanes)) {
        QWidget* target = view;
        if (pane == Pane::form && returnFocus_ && form_->isAncestorOf(returnFocus_) && returnFocus_->isEnabled() &&
            returnFocus_->isVisibleTo(form_))
            target = returnFocus_;
        target->setFocus(Qt::OtherFocusReason);
        if (superseded()) return;
    }
    if (host_) {
        for (QWidget* child : host_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child != view) child->hide();
            if (superseded()) return;
        }
    }

    if (footer_.setDetailsTakeListRoom) footer_.setDetailsTakeListRoom(pane == Pane::signature);
    if (superseded()) return;
    if (footer_.setEscapeCancelsChanges) footer_.setEscapeCancelsChanges(pane == Pane::folder || pane == Pane::bill);
    if (superseded()) return;
    if (pane == Pane::form) {
        if (footer_.showFileUploadsControls) footer_.showFileUploadsControls();
        if (superseded()) return;
        if (footer_.setSubmitChangesDidClickHandler) footer_.setSubmitChangesDidClickHandler({});
        if (footer_.setCancelChangesDidClickHandler) footer_.setCancelChangesDidClickHandler({});
        return;
    }
    if (footer_.showSubmitChangesControls) footer_.showSubmitChangesControls(title);
    if (superseded()) return;
    if (footer_.setSubmitChangesDidClickHandler) footer_.setSubmitChangesDidClickHandler(submit);
    if (footer_.setCancelChangesDidClickHandler) footer_.setCancelChangesDidClickHandler(cancel);
}

void VLDetailPanesController::rememberReturnFocus(QWidget* opener) {
    // The form's control that has the keyboard, else the one that opens
    // the pane (a click may have left the keyboard elsewhere).
    QWidget* focused = QApplication::focusWidget();
    returnFocus_ = focused && form_->isAncestorOf(focused) ? focused : opener;
}

void VLDetailPanesController::dropReplaceablePanes() {
    if (billPicker_) billPicker_->deleteLater();
    billPicker_ = nullptr;
    if (signatureView_) signatureView_->deleteLater();
    signatureView_ = nullptr;
    signaturePane_ = {};
    signatureRecord_ = nullptr;
}

void VLDetailPanesController::reloadFileUploadViewForFileUpload(FileUpload* fileUpload) {
    showForm(fileUpload, false);
}

void VLDetailPanesController::showForm(FileUpload* fileUpload, bool takeKeyboard) {
    // The record first: the form then shows at once what belongs to it.
    form_->setFileUpload(fileUpload);
    dropReplaceablePanes();
    showPane(form_, Pane::form, QString(), false, takeKeyboard);
}

void VLDetailPanesController::backToForm(FileUpload* upload) {
    // The user left a pane: the keyboard goes back to where it was in the
    // form, never to the list beside it.
    showForm(upload && !upload->isDeleted() ? upload : nullptr, true);
}

void VLDetailPanesController::presentSelectBillViewController() {
    FileUpload* upload = form_->fileUpload();
    if (!upload || upload->isDeleted()) return;
    rememberReturnFocus(form_->lockToBillButton());
    dropReplaceablePanes();
    // The picker gets its record before it shows: showing it may run a
    // selection change of the files list that drops it again.
    auto* picker = new VLSelectBillViewController(persistenceController_.data(), environment_, host_.data());
    picker->hide();
    billPicker_ = picker;
    picker->setFileUpload(upload);
    if (billPicker_ != picker) return;
    showPane(picker, Pane::bill, tr("CHOOSE BILL"), true);
}

void VLDetailPanesController::presentRequestSignatureViewController() {
    FileUpload* upload = form_->fileUpload();
    if (!upload || upload->isDeleted() || !signatureMaker_) return;
    dropReplaceablePanes();
    signaturePane_ = signatureMaker_(upload);
    if (!signaturePane_.view) return;
    rememberReturnFocus(form_->requestSignatureButton());
    signaturePane_.view->hide();
    signaturePane_.view->setParent(host_.data());
    signatureView_ = signaturePane_.view;
    signatureRecord_ = upload;
    showPane(signatureView_, Pane::signature, tr("SAVE"), false);
}

void VLDetailPanesController::presentSelectDirectoryViewControllerForForm(VLFileUploadViewController* form) {
    FileUpload* upload = form ? form->fileUpload() : nullptr;
    if (!upload || upload->isDeleted()) return;
    rememberReturnFocus(form_->chooseDirectoryButton());
    dropReplaceablePanes();
    folderPicker_->setFileUpload(upload);
    showPane(folderPicker_, Pane::folder, tr("CHOOSE DIRECTORY"), true);
}

void VLDetailPanesController::submitChanges() {
    switch (pane_) {
        case Pane::folder:
            submitSelectedDirectory();
            break;
        case Pane::bill:
            submitSelectedBill();
            break;
        case Pane::signature:
            submitSignatureRequest();
            break;
        case Pane::form:
            break;
    }
}

void VLDetailPanesController::cancelChanges() {
    switch (pane_) {
        case Pane::folder:
            backToForm(folderPicker_->fileUpload());
            break;
        case Pane::bill:
            backToForm(billPicker_ ? billPicker_->fileUpload() : form_->fileUpload());
            break;
        case Pane::signature:
            backToForm(signatureRecord_.data());
            break;
        case Pane::form:
            break;
    }
}

void VLDetailPanesController::applyDirectory(FileUpload* upload, Directory* folder) {
    // None lets the record fall back to its root folder.
    upload->setRemoteDir(folder);
    backToForm(upload);
}

void VLDetailPanesController::submitSelectedDirectory() {
    if (unsortedRequestInProgress_) return;
    FileUpload* upload = folderPicker_->fileUpload();
    if (!upload || upload->isDeleted()) {
        backToForm(nullptr);
        return;
    }
    Directory* folder = folderPicker_->selectedDirectory();
    if (!folder) {
        applyDirectory(upload, nullptr);
        return;
    }
    const std::optional<qint64> id = folder->id_();
    const bool placeholder = folder->isUnsorted() && id == std::optional<qint64>(-1);
    if (folder->isLocal() || !id || (*id <= 0 && !placeholder) || folder->rootDir() != upload->remoteRootDir()) {
        // Only a folder of the upload's destination that the portal has.
        environment_.dialogs.error(error::vl_errorWithDomain(
            VLAppErrorDomain(),
            tr("The folder \"%1\" cannot receive the file.").arg(displayname::oneLine(folder->name()))));
        return;
    }
    if (!placeholder) {
        applyDirectory(upload, folder);
        return;
    }
    // The client's "Unsorted" folder is made on the portal first; the
    // choice applies only once it stands for a real folder.
    unsortedRequestInProgress_ = true;
    QPointer<VLDetailPanesController> self(this);
    QPointer<FileUpload> guardedUpload(upload);
    QPointer<Directory> guardedFolder(folder);
    documentsController_->addUnsortedDirectoryInRootDirs(
        {folder->parent()}, [self, guardedUpload, guardedFolder](const std::optional<Error>& error) {
            if (!self) return;
            self->unsortedRequestInProgress_ = false;
            if (error) {
                // The folder pane stays open: nothing was chosen.
                self->environment_.dialogs.error(*error);
                return;
            }
            const qint64 created = guardedFolder && !guardedFolder->isDeleted() ? guardedFolder->id_().value_or(0) : 0;
            if (created <= 0) {
                self->environment_.dialogs.error(
                    error::vl_errorWithDomain(VLAppErrorDomain(), tr("The \"Unsorted\" folder could not be created.")));
                return;
            }
            // The user may have left the pane or picked another record meanwhile.
            if (self->pane_ != Pane::folder || !guardedUpload || guardedUpload->isDeleted() ||
                self->folderPicker_->fileUpload() != guardedUpload.data())
                return;
            self->applyDirectory(guardedUpload, guardedFolder);
        });
}

void VLDetailPanesController::submitSelectedBill() {
    FileUpload* upload = billPicker_ ? billPicker_->fileUpload() : nullptr;
    if (!upload || upload->isDeleted()) {
        backToForm(nullptr);
        return;
    }
    // The picker offers only a bill of the upload's own client; a root that
    // is not "we_prepared" carries no bill at all.
    Bill* bill = billPicker_->selectedBill();
    upload->setBill(VLFileUploadViewController::isWePrepared(upload) ? bill : nullptr);
    backToForm(upload);
}

void VLDetailPanesController::submitSignatureRequest() {
    FileUpload* upload = signatureRecord_.data();
    if (!upload || upload->isDeleted()) {
        backToForm(nullptr);
        return;
    }
    if (signaturePane_.validate && !signaturePane_.validate()) return;
    SignatureRequest* request = signaturePane_.signatureRequest ? signaturePane_.signatureRequest() : nullptr;
    if (VLFileUploadViewController::isWePrepared(upload) && upload->isValidFileTypeForSignatureRequest())
        upload->setSignatureRequest(request);
    backToForm(upload);
}

}  // namespace vellora
