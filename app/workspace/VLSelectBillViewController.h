#pragma once

// The bill picker: the unpaid bills of the upload's client, one marked
// (radio) row each, where the staff member marks the bill an upload is to
// be locked to, or creates one in the "Create New Bill" modal window. It
// only records the mark in `selectedBill`, which is only ever a bill of the
// upload's current client; the detail panes apply it. Made anew for each
// opening. GUI thread only.

#include "services/records/Bill.h"
#include "services/records/Client.h"
#include "services/records/FileUpload.h"
#include "services/store/VLPersistenceController.h"
#include "workspace/DetailPanesEnvironment.h"
#include "workspace/VLCreateNewBillViewController.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QStandardItemModel;

namespace vellora {

class Bill;
class Client;
class FileUpload;
class ManagedObjectContext;
class VLBillsController;
class VLButton;
class VLCreateNewBillViewController;
class VLPersistenceController;
class VLTableView;
struct ContextChanges;

class VLSelectBillViewController : public QWidget {
    Q_OBJECT
public:
    VLSelectBillViewController(VLPersistenceController* persistenceController, DetailPanesEnvironment environment,
                               QWidget* parent = nullptr);
    ~VLSelectBillViewController() override;

    FileUpload* fileUpload() const { return fileUpload_.data(); }
    // Marks the upload's bill and downloads the client's bills.
    void setFileUpload(FileUpload* fileUpload);

    // The marked bill: none, or a bill of the upload's client.
    Bill* selectedBill() const;
    void setSelectedBill(Bill* bill);

    void setBackButtonDidClickHandler(std::function<void()> handler) { backHandler_ = std::move(handler); }
    void setTableViewDidDoubleClickHandler(std::function<void()> handler) { doubleClickHandler_ = std::move(handler); }

    // The client's unpaid bills in the portal's order.
    QList<Bill*> bills() const;
    void downloadBills();
    void reloadData();
    // Marks the table's selected row.
    void tableViewDidClick();
    void createNewBillButtonDidClick();
    // The row a bill shows as, plain text.
    static QString textForBill(const Bill& bill);
    bool isRowMarked(int row) const;

    QLabel* titleLabel() const { return titleLabel_; }
    VLTableView* tableView() const { return tableView_; }
    VLButton* backButton() const { return backButton_; }
    VLButton* createNewBillButton() const { return createNewBillButton_; }
    VLCreateNewBillViewController* createNewBillViewController() const { return newBillForm_.data(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Escape goes back from wherever the keyboard is on the picker (its
    // list, "< Back", "NEW BILL"), as "< Back" does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Shows the new-bill form in the main window's modal window.
    void presentNewBillForm(VLCreateNewBillViewController* form);
    // The portal refused the form's bill: its window goes, the error shows,
    // and the same form comes back after it.
    void presentRefusedNewBill(VLCreateNewBillViewController* form, const Error& error);
    ManagedObjectContext* context() const;
    void selectRowForKeyboard();
    void storeChanged(const ContextChanges& changes);

    QPointer<VLPersistenceController> persistenceController_;
    DetailPanesEnvironment environment_;
    std::unique_ptr<VLBillsController> billsController_;
    QPointer<FileUpload> fileUpload_;
    // The client whose bills are listed: a change of the upload's client
    // clears the mark.
    QPointer<Client> listedClient_;
    QPointer<Bill> selectedBill_;
    std::function<void()> backHandler_;
    std::function<void()> doubleClickHandler_;
    QPointer<VLCreateNewBillViewController> newBillForm_;

    QLabel* titleLabel_ = nullptr;
    VLButton* backButton_ = nullptr;
    VLButton* createNewBillButton_ = nullptr;
    VLTableView* tableView_ = nullptr;
    QStandardItemModel* model_ = nullptr;
};

}  // namespace vellora
