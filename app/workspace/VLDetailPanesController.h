#pragma once

// The right-hand side of the files list: one pane at a time in the host
// view, normally the upload form of the selected record; on the form's
// request the folder picker, the bill picker or the e-signature screen takes
// its place, and the files list's footer shows the submit bar with the
// picker's verb ("CHOOSE DIRECTORY", "CHOOSE BILL", "SAVE"). Submit applies
// the choice to the record and returns to the form; cancel and the picker's
// back button return without change.
//
// The files list makes one of these over its host view and its footer, and
// calls reloadFileUploadViewForFileUpload on every selection change. GUI
// thread only.

#include "services/records/FileUpload.h"
#include "services/store/VLPersistenceController.h"
#include "workspace/DetailPanesEnvironment.h"
#include "workspace/VLSelectBillViewController.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QWidget;

namespace vellora {

class Directory;
class FileUpload;
class SignatureRequest;
class VLDocumentsController;
class VLFileUploadViewController;
class VLPersistenceController;
class VLSelectBillViewController;
class VLSelectDirectoryViewController;

// The files list's footer, as the panes drive it.
struct DetailPanesFooter {
    // Shows the submit bar with `title` on its submit button, hiding the
    // upload controls.
    std::function<void(const QString& title)> showSubmitChangesControls;
    // Shows the upload controls, hiding the submit bar.
    std::function<void()> showFileUploadsControls;
    // The submit bar's two buttons run these.
    std::function<void(std::function<void()> handler)> setSubmitChangesDidClickHandler;
    std::function<void(std::function<void()> handler)> setCancelChangesDidClickHandler;
    // True while a pane that needs the width (the e-signature screen's
    // pages) is open: the files list gives it the list's room.
    std::function<void(bool)> setDetailsTakeListRoom;
    // True while a picker (folders, bills) is open: Escape on the submit
    // bar goes back as its cancel button does, as it does on the picker.
    std::function<void(bool)> setEscapeCancelsChanges;
};

// The e-signature screen as the panes need it; its maker builds it for a
// record. The host owns `view` from then on.
struct SignatureRequestPane {
    QWidget* view = nullptr;
    // Shows the screen's own messages when it says no.
    std::function<bool()> validate;
    std::function<SignatureRequest*()> signatureRequest;
    std::function<void(std::function<void()> handler)> setBackButtonDidClickHandler;
};
using SignatureRequestPaneMaker = std::function<SignatureRequestPane(FileUpload* fileUpload)>;

class VLDetailPanesController : public QObject {
    Q_OBJECT
public:
    enum class Pane { form, folder, bill, signature };

    // `host` is the files list's fileUploadDetailsView; the form shows in it
    // at once (empty until a record is given).
    VLDetailPanesController(VLPersistenceController* persistenceController, QWidget* host, DetailPanesFooter footer,
                            DetailPanesEnvironment environment, QObject* parent = nullptr);
    ~VLDetailPanesController() override;

    // The e-signature screen's maker; without one the form's e-signature
    // switch opens nothing.
    void setSignatureRequestPaneMaker(SignatureRequestPaneMaker maker) { signatureMaker_ = std::move(maker); }

    // Shows the form for the record (none keeps what the form shows) and
    // the upload controls.
    void reloadFileUploadViewForFileUpload(FileUpload* fileUpload);
    void presentSelectBillViewController();
    void presentRequestSignatureViewController();
    void presentSelectDirectoryViewControllerForForm(VLFileUploadViewController* form);

    // The submit bar's handlers of the open pane (the footer runs them).
    void submitChanges();
    void cancelChanges();

    Pane currentPane() const { return pane_; }
    QWidget* currentView() const { return currentView_.data(); }
    VLFileUploadViewController* fileUploadViewController() const { return form_; }
    VLSelectDirectoryViewController* selectDirectoryViewController() const { return folderPicker_; }
    VLSelectBillViewController* selectBillViewController() const { return billPicker_.data(); }
    // True while the client's "Unsorted" folder is being made for a choice.
    bool unsortedRequestInProgress() const { return unsortedRequestInProgress_; }

private:
    void prepareFileUploadViewController();
    // `takeKeyboard`: the form takes the keyboard even when it was not in
    // the panes (a picker always takes it).
    void showPane(QWidget* view, Pane pane, const QString& title, bool doubleClickSubmits, bool takeKeyboard = false);
    void showForm(FileUpload* fileUpload, bool takeKeyboard);
    // Keeps the form's control that has the keyboard (else `opener`), for
    // the way back.
    void rememberReturnFocus(QWidget* opener);
    void submitSelectedDirectory();
    void applyDirectory(FileUpload* upload, Directory* folder);
    void submitSelectedBill();
    void submitSignatureRequest();
    void backToForm(FileUpload* upload);
    void dropReplaceablePanes();

    QPointer<VLPersistenceController> persistenceController_;
    QPointer<QWidget> host_;
    DetailPanesFooter footer_;
    DetailPanesEnvironment environment_;
    std::unique_ptr<VLDocumentsController> documentsController_;
    SignatureRequestPaneMaker signatureMaker_;

    VLFileUploadViewController* form_ = nullptr;
    VLSelectDirectoryViewController* folderPicker_ = nullptr;
    QPointer<VLSelectBillViewController> billPicker_;
    QPointer<QWidget> signatureView_;
    SignatureRequestPane signaturePane_;
    QPointer<FileUpload> signatureRecord_;
    QPointer<QWidget> currentView_;
    QPointer<QWidget> returnFocus_;
    Pane pane_ = Pane::form;
    quint64 paneSwitches_ = 0;
    bool unsortedRequestInProgress_ = false;
};

}  // namespace vellora
