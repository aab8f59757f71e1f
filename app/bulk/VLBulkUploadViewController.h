#pragma once

// The bulk upload screen: the chosen folder as a tree of painted rows (one
// model, one painter: thousands of rows stay smooth), a client per
// top-level item, matched by folder name or chosen by hand, and the run
// view with per-row and overall progress, refreshed by a timer until no
// file waits or runs; then the report.

#include "bulk/BulkUploadTree.h"
#include "workspace/WorkspaceDialogs.h"

#include <QAbstractItemModel>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QLabel;
class QTimer;
class QTreeView;

namespace vellora {

class Client;
class ManagedObject;
class VLButton;
class VLClientsController;
class VLDocumentsController;
class VLFileUploadService;
class VLFileUploadsController;
class VLPersistenceController;
class VLProgressIndicator;

// The tree as rows: folders first, then files, as the tree holds them.
class BulkUploadModel : public QAbstractItemModel {
    Q_OBJECT
public:
    using QAbstractItemModel::QAbstractItemModel;
    void reload() {
        beginResetModel();
        endResetModel();
    }
    ManagedObject* itemAt(const QModelIndex& index) const;
    QModelIndex indexOf(ManagedObject* item) const;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override;
};

class VLBulkUploadViewController : public QWidget {
    Q_OBJECT
public:
    struct Navigation {
        std::function<void()> presentFilesListViewController;
        // Shows the report screen with the run's figures.
        std::function<void(const bulk::Report& report)> presentBulkUploadReportViewController;
    };

    VLBulkUploadViewController(VLPersistenceController* persistenceController, VLFileUploadService* fileUploadService,
                               WorkspaceDialogs dialogs, Navigation navigation, QWidget* parent = nullptr);
    ~VLBulkUploadViewController() override;

    // Asks for the folder; the answer is empty when cancelled.
    using FolderChooser = std::function<void(std::function<void(const QUrl&)>)>;
    void setFolderChooser(FolderChooser chooser) { folderChooser_ = std::move(chooser); }
    void setTimerInterval(std::chrono::milliseconds interval);

    // Shown: asks for a folder when there is no tree, else shows it.
    void viewDidAppear();
    void buildTreeFromURL(const QUrl& url);
    void findClientsByFolderNames();

    // Gives `item` (a top-level folder or file) the client, then loads the
    // client's folders for its default root.
    void chooseClientForItem(ManagedObject* item, Client* client);
    void discardItem(ManagedObject* item);
    void discardUploadFiles();
    void uploadFilesButtonDidClick();
    void setUploadingInProgressCurrentView(bool running);
    bool uploadingInProgressCurrentView() const { return running_; }
    void updateReadyFilesCounter();
    void updateOverallProgress();
    void reloadData();

    QTreeView* outlineView() const { return outline_; }
    BulkUploadModel* model() const { return model_; }
    QLabel* counterTextField() const { return counter_; }
    QLabel* overallStatusTextField() const { return overallStatus_; }
    QLabel* overallProgressTextField() const { return overallProgress_; }
    VLButton* uploadFilesButton() const { return uploadButton_; }
    VLButton* cancelButton() const { return cancelButton_; }
    QTimer* uploadingProgressTimer() const { return timer_; }
    ManagedObject* selectedItem() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void downloadDataForClient(Client* client);
    void showRunView(bool running);
    void matchNext(QList<QPointer<Directory>> queue);
    void endRun();
    void timerTick();

    QPointer<VLPersistenceController> persistenceController_;
    QPointer<VLFileUploadService> fileUploadService_;
    WorkspaceDialogs dialogs_;
    Navigation navigation_;
    std::unique_ptr<VLFileUploadsController> fileUploadsController_;
    std::unique_ptr<VLDocumentsController> documentsController_;
    std::unique_ptr<VLClientsController> clientsController_;
    FolderChooser folderChooser_;
    bool running_ = false;
    bool appeared_ = false;
    BulkUploadModel* model_ = nullptr;
    QTreeView* outline_ = nullptr;
    QLabel* counter_ = nullptr;
    QLabel* overallStatus_ = nullptr;
    QLabel* overallProgress_ = nullptr;
    VLProgressIndicator* overallIndicator_ = nullptr;
    VLButton* uploadButton_ = nullptr;
    VLButton* cancelButton_ = nullptr;
    QWidget* buttons_ = nullptr;
    QTimer* timer_ = nullptr;
};

}  // namespace vellora
