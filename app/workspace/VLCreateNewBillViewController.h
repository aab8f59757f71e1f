#pragma once

// The new-bill form, shown in a modal window titled "Create New Bill": the
// posted date, the amount (read in exact cents by the app's one price
// reader), the team member the bill is assigned to and a description. On
// submit it creates the bill for the upload's client on the portal and hands
// the outcome to its completion handler. A bill that never reached the
// portal is deleted with the form. GUI thread only.

#include "kit/VLPopoverViewController.h"
#include "kit/VLSelectDatePopoverViewController.h"
#include "kit/VLTextInputView.h"
#include "services/network/Error.h"
#include "services/records/Bill.h"
#include "services/records/Client.h"
#include "services/records/FileUpload.h"
#include "services/store/VLPersistenceController.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace vellora {

class Bill;
class Client;
class Employee;
class FileUpload;
class ManagedObjectContext;
class VLBillsController;
class VLButton;
class VLEmployeesController;
class VLPersistenceController;

class VLCreateNewBillViewController : public QWidget,
                                      public VLTextInputViewDelegate,
                                      public VLPopoverViewControllerDelegate,
                                      public VLSelectDatePopoverViewControllerDelegate {
    Q_OBJECT
public:
    using CompletionHandler = std::function<void(Bill* bill, const std::optional<Error>& error)>;

    // Makes the new bill (posted now) for `fileUpload`'s client and starts
    // downloading the client's team.
    VLCreateNewBillViewController(VLPersistenceController* persistenceController, FileUpload* fileUpload,
                                  QWidget* parent = nullptr);
    ~VLCreateNewBillViewController() override;

    FileUpload* fileUpload() const { return fileUpload_.data(); }
    Bill* bill() const { return bill_.data(); }
    // The amount typed, in cents; none while it is not a price.
    std::optional<qint64> amountCents() const { return amountCents_; }
    bool downloadInProgress() const { return downloadInProgress_; }
    // Run once per submit that reached the portal, and once per cancel (with
    // neither bill nor error).
    void setCompletionHandler(CompletionHandler handler) { completionHandler_ = std::move(handler); }

    void submitButtonDidClick();
    void cancelButtonDidClick();
    // The portal refused the bill: the form takes input again, everything
    // typed kept, and its next showing gives the keyboard back to the field
    // that had it when SUBMIT was pressed.
    void submissionWasRefused();
    // The field the keyboard goes to when the form shows.
    VLTextInputView* returnFocusInput() const;
    void setEnabled(bool enabled);
    void reloadData();
    void downloadEmployees();

    // The client's team, by name.
    QList<Employee*> arrangedEmployees() const;

    VLTextInputView* postDateInputView() const { return postDateInputView_; }
    VLTextInputView* amountInputView() const { return amountInputView_; }
    VLTextInputView* teamMembersInputView() const { return teamMembersInputView_; }
    VLTextInputView* descriptionInputView() const { return descriptionInputView_; }
    VLButton* cancelButton() const { return cancelButton_; }
    VLButton* submitButton() const { return submitButton_; }

    void popoverWillAppear(VLPopoverViewControllerProtocol* popoverViewController) override;
    std::int64_t numberOfRowsInPopoverViewController(VLPopoverViewController* controller) override;
    void popoverViewControllerWouldInitializeCellView(VLPopoverViewController* controller, VLPopoverCellView& cellView,
                                                      std::int64_t row) override;
    std::int64_t initiallySelectedRowForPopoverViewController(VLPopoverViewController* controller) override;
    void popoverViewControllerDidSelectRow(VLPopoverViewController* controller, std::int64_t row) override;
    void didCloseSelectDatePopoverViewController(VLSelectDatePopoverViewController* controller) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    ManagedObjectContext* context() const;
    Client* client() const;
    Employee* ownTeamEntry() const;
    void updateTeamProgress();

    QPointer<VLPersistenceController> persistenceController_;
    QPointer<FileUpload> fileUpload_;
    // The client the bill is for, fixed when the form opens.
    QPointer<Client> client_;
    QPointer<Bill> bill_;
    std::unique_ptr<VLBillsController> billsController_;
    std::unique_ptr<VLEmployeesController> employeesController_;
    CompletionHandler completionHandler_;
    std::optional<qint64> amountCents_;
    bool downloadInProgress_ = false;
    QString teamError_;
    bool submitted_ = false;
    QPointer<VLPopoverViewController> teamList_;
    // The input that last had the keyboard, and the one that had it at the
    // last submit.
    QPointer<VLTextInputView> focusedInput_;
    QPointer<VLTextInputView> returnInput_;

    VLTextInputView* postDateInputView_ = nullptr;
    VLTextInputView* amountInputView_ = nullptr;
    VLTextInputView* teamMembersInputView_ = nullptr;
    VLTextInputView* descriptionInputView_ = nullptr;
    VLButton* cancelButton_ = nullptr;
    VLButton* submitButton_ = nullptr;
};

}  // namespace vellora
