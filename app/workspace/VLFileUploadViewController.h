#pragma once

// The upload form: the right-hand pane of the files list that edits one
// pending upload. Every edit goes straight into the record (there is no
// save step): the name the document gets on the portal (the extension is
// shown behind it and never edited), its description, the destination root
// folder, and, for the client's "we_prepared" root only, a bill lock, an
// approval request and an e-signature request. Choosing a folder, a bill or
// a signature set-up happens in other panes that the owner opens when the
// form calls one of its three handlers. GUI thread only.

#include "kit/VLPopoverViewController.h"
#include "kit/VLTextInputView.h"
#include "services/records/FileUpload.h"
#include "services/store/VLPersistenceController.h"
#include "workspace/DetailPanesEnvironment.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;

namespace vellora {

class Directory;
class FileUpload;
class INPopoverController;
class ManagedObjectContext;
class VLButton;
class VLPersistenceController;
class VLScrollView;
class VLUserService;
struct ContextChanges;

class VLFileUploadViewController : public QWidget,
                                   public VLTextInputViewDelegate,
                                   public VLPopoverViewControllerDelegate {
    Q_OBJECT
public:
    using FormHandler = std::function<void(VLFileUploadViewController* form)>;

    VLFileUploadViewController(VLPersistenceController* persistenceController, DetailPanesEnvironment environment,
                               QWidget* parent = nullptr);
    ~VLFileUploadViewController() override;

    // The record shown; none keeps what the form shows.
    FileUpload* fileUpload() const { return fileUpload_.data(); }
    void setFileUpload(FileUpload* fileUpload);

    void setSelectBillHandler(FormHandler handler) { selectBillHandler_ = std::move(handler); }
    void setRequestSignatureHandler(FormHandler handler) { requestSignatureHandler_ = std::move(handler); }
    void setSelectDirectoryHandler(FormHandler handler) { selectDirectoryHandler_ = std::move(handler); }

    // Refreshes the firm (payments provider) and drops a bill lock the firm
    // can no longer have.
    void refreshServerData();
    // Shows the record.
    void reloadData();

    // The user's actions.
    void clearAllFieldsButtonDidClick();
    void lockToBillButtonDidClick();
    void requestApprovalButtonDidClick();
    void requestSignatureButtonDidClick();
    void lockToBillHintButtonDidClick();

    // The record's client's root folders offered as destinations, by name
    // ignoring case.
    QList<Directory*> arrangedRootDirs() const;
    static bool isWePrepared(const FileUpload* upload);
    QString billHintMessage() const;
    QString requestSignatureHintMessage() const;

    VLTextInputView* fileNameInputView() const { return fileNameInputView_; }
    VLTextInputView* descriptionInputView() const { return descriptionInputView_; }
    VLTextInputView* destinationOptionsTextInputView() const { return destinationOptionsTextInputView_; }
    VLTextInputView* directoryTextInputView() const { return directoryTextInputView_; }
    VLButton* clearAllFieldsButton() const { return clearAllFieldsButton_; }
    VLButton* uploadingFileHelpLinkButton() const { return uploadingFileHelpLinkButton_; }
    VLButton* chooseDirectoryButton() const { return chooseDirectoryButton_; }
    VLButton* changeBillButton() const { return changeBillButton_; }
    VLButton* changeRequestSignatureButton() const { return changeRequestSignatureButton_; }
    VLButton* lockToBillHintButton() const { return lockToBillHintButton_; }
    QCheckBox* lockToBillButton() const { return lockToBillButton_; }
    QCheckBox* requestApprovalButton() const { return requestApprovalButton_; }
    QCheckBox* requestSignatureButton() const { return requestSignatureButton_; }
    QLabel* lockToBillLabel() const { return lockToBillLabel_; }
    QLabel* requestApprovalLabel() const { return requestApprovalLabel_; }
    QLabel* billTextLabel() const { return billTextLabel_; }
    // The three option rows: 50 high for a "we_prepared" root, else hidden.
    QWidget* billView() const { return billView_; }
    QWidget* requestApprovalView() const { return requestApprovalView_; }
    QWidget* requestSignatureView() const { return requestSignatureView_; }
    VLScrollView* scrollView() const { return scrollView_; }
    INPopoverController* billPopoverViewController() const { return billPopover_.get(); }
    INPopoverController* requestSignaturePopoverViewController() const { return requestSignaturePopover_.get(); }

    // Delegate answers of the destination chooser.
    void popoverWillAppear(VLPopoverViewControllerProtocol* popoverViewController) override;
    std::int64_t numberOfRowsInPopoverViewController(VLPopoverViewController* controller) override;
    void popoverViewControllerWouldInitializeCellView(VLPopoverViewController* controller, VLPopoverCellView& cellView,
                                                      std::int64_t row) override;
    std::int64_t initiallySelectedRowForPopoverViewController(VLPopoverViewController* controller) override;
    void popoverViewControllerDidSelectRow(VLPopoverViewController* controller, std::int64_t row) override;
    void didClosePopoverViewController(VLPopoverViewController* controller) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildView();
    ManagedObjectContext* context() const;
    void storeChanged(const ContextChanges& changes);
    void scheduleReload();
    void setRowShown(QWidget* row, bool shown);
    void setControlsEnabled(bool enabled);
    void showNoRecord();

    QPointer<VLPersistenceController> persistenceController_;
    DetailPanesEnvironment environment_;
    std::unique_ptr<VLUserService> userService_;
    QPointer<FileUpload> fileUpload_;
    FormHandler selectBillHandler_;
    FormHandler requestSignatureHandler_;
    FormHandler selectDirectoryHandler_;
    bool reloadScheduled_ = false;
    bool reloading_ = false;

    VLScrollView* scrollView_ = nullptr;
    VLTextInputView* fileNameInputView_ = nullptr;
    VLTextInputView* descriptionInputView_ = nullptr;
    VLTextInputView* destinationOptionsTextInputView_ = nullptr;
    VLTextInputView* directoryTextInputView_ = nullptr;
    VLButton* clearAllFieldsButton_ = nullptr;
    VLButton* uploadingFileHelpLinkButton_ = nullptr;
    VLButton* chooseDirectoryButton_ = nullptr;
    VLButton* changeBillButton_ = nullptr;
    VLButton* changeRequestSignatureButton_ = nullptr;
    VLButton* lockToBillHintButton_ = nullptr;
    QCheckBox* lockToBillButton_ = nullptr;
    QCheckBox* requestApprovalButton_ = nullptr;
    QCheckBox* requestSignatureButton_ = nullptr;
    QLabel* lockToBillLabel_ = nullptr;
    QLabel* requestApprovalLabel_ = nullptr;
    QLabel* requestSignatureLabel_ = nullptr;
    QLabel* billTextLabel_ = nullptr;
    QWidget* billView_ = nullptr;
    QWidget* requestApprovalView_ = nullptr;
    QWidget* requestSignatureView_ = nullptr;
    QWidget* billHelpView_ = nullptr;
    QWidget* requestSignatureHelpView_ = nullptr;
    QWidget* approvalHelpView_ = nullptr;
    std::unique_ptr<INPopoverController> billPopover_;
    std::unique_ptr<INPopoverController> requestSignaturePopover_;
    std::unique_ptr<INPopoverController> approvalPopover_;
    std::unique_ptr<INPopoverController> destinationPopover_;
    QMetaObject::Connection contextConnection_;
};

}  // namespace vellora
