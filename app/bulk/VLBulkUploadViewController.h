#pragma once

// The bulk upload screen: the chosen folder as a tree of painted rows (one
// model, one painter: thousands of rows stay smooth), a client per
// top-level item, matched by folder name or chosen by hand, and the run
// view with per-row and overall progress, refreshed by a timer until no
// file waits or runs; then the report.

#include "bulk/BulkUploadTree.h"
#include "kit/VLPopoverViewController.h"
#include "kit/VLQuickLookProtocol.h"
#include "services/store/ManagedObject.h"
#include "workspace/FilesListArchives.h"
#include "workspace/WorkspaceDialogs.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

class QLabel;
class QTimer;
class QTreeView;

namespace vellora {

class Client;
class ClientChooserList;
class VLButton;
class VLClientsController;
class VLDocumentsController;
class VLFileUploadService;
class VLFileUploadsController;
struct PreparedArchive;
struct ListedFolder;
// The folders of a bulk tree read beforehand, by clean path.
using FolderListings = QHash<QString, ListedFolder>;
class VLPersistenceController;
class VLProgressIndicator;

// The tree as rows: folders first, then files, as the tree holds them.
class BulkUploadModel : public QAbstractItemModel {
    Q_OBJECT
public:
    using QAbstractItemModel::QAbstractItemModel;
    void reload() {
        beginResetModel();
        rows_.clear();
        rowOf_.clear();
        endResetModel();
    }
    ManagedObject* itemAt(const QModelIndex& index) const;
    QModelIndex indexOf(ManagedObject* item) const;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override;

private:
    // Each folder's rows and each item's row, gathered once per reload:
    // a folder of thousands of files is not walked again for every row.
    const QList<ManagedObject*>& rowsOf(const Directory* folder) const;
    mutable QHash<const Directory*, QList<ManagedObject*>> rows_;
    mutable QHash<const ManagedObject*, int> rowOf_;
};

class BulkUploadRowDelegate;
class INPopoverController;
class VLCreateNewClientViewController;

class VLBulkUploadViewController : public QWidget, public VLQuickLookProtocol, public VLPopoverViewControllerDelegate {
    Q_OBJECT
public:
    struct Navigation {
        std::function<void()> presentFilesListViewController;
        // Shows the report screen with the run's figures.
        std::function<void(const bulk::Report& report)> presentBulkUploadReportViewController;
        // Replaces the app's desktop notifications with this one.
        std::function<void(const QString& title, const QString& text)> deliverNotification;
        // Opens a portal page in the browser.
        std::function<void(const QUrl& url)> openURL;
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
    // Reads the folder and unpacks its archives off the GUI thread first
    // (the screen says so meanwhile, and nothing can be sent), then builds
    // the tree.
    void buildTreeFromURL(const QUrl& url);
    // The folder is being read or its archives unpacked.
    bool unpackingArchives() const { return bool(unpackRun_) || bool(readStop_) || building_; }
    void findClientsByFolderNames();
    // Folder names are being matched to clients (one portal search at a time).
    bool matchingInProgress() const { return matchingInProgress_; }
    // A client chosen for rows is still being given to everything below
    // them, a slice at a time (nothing can be sent meanwhile).
    bool assigningClients() const { return !clientRuns_.empty(); }
    // How long one slice of giving a client may hold the window's thread
    // (20 ms); the window answers between slices.
    void setClientSliceDuration(std::chrono::milliseconds duration) { clientSliceDuration_ = duration; }
    // The top folders whose search has not answered while matching runs.
    QList<Directory*> foldersBeingMatched() const;
    // The top folders with a client whose folders are being asked for.
    QList<Directory*> foldersWaitingForTheirClientsFolders() const;
    // How long after a look-up the portal did not answer one is made again
    // (5 s; twice as long after each retry that fails too, up to 60 s).
    void setRetryDelay(std::chrono::milliseconds delay);
    // What a row without a client says while its folder waits for its
    // search, and when no matching runs for it.
    static QString matchingText();
    static QString notMatchedText();

    // Gives `item` (a top-level folder or file) the client, then loads the
    // client's folders for its default root.
    void chooseClientForItem(ManagedObject* item, Client* client);
    // Opens the client list for `item` (a top-level row); the choice made
    // there goes to that item, whichever row is selected by then.
    void openClientChooserForItem(ManagedObject* item);
    VLPopoverViewController* clientsPopover() const { return clientsPopover_.data(); }
    ManagedObject* chooserItem() const { return chooserItem_.data(); }
    QList<Client*> arrangedClients() const;
    // The chooser's clients controller (the matching has its own).
    VLClientsController* clientsController() const { return clientsController_.get(); }
    // The portal search waits this long after the last keystroke (0.5 s).
    void setClientSearchDelay(std::chrono::milliseconds delay);
    // A top-level folder or a file lying directly in the chosen folder.
    static bool isTopLevel(const ManagedObject* item);
    void discardItem(ManagedObject* item);
    // Once per chosen tree: offers the client chosen for a top-level item to
    // every other top-level item.
    void proposeApplySameClient(Client* client, ManagedObject* item);
    // Gives `client` to `items` and everything below them a slice at a time,
    // after the choices made before it; `then` runs once it is given.
    void assignClientInSlices(const QList<ManagedObject*>& items, Client* client, std::function<void()> then);
    void startNextClientRun();
    // One slice of the run under way; the next is left for the event loop.
    void continueClientRun();
    // Run view: the portal page of the row's client (documents of a file
    // once it is a portal document; the client's page for a folder).
    void openClientLinkForItem(ManagedObject* item);
    // The files list; the tree and a run under way stay as they are.
    void backButtonDidClick();
    void discardUploadFiles();
    // Upload: asks first while folders are still being matched.
    void uploadFilesButtonDidClick();
    // Starts the run with the clients the items have now.
    void uploadFiles();
    void setUploadingInProgressCurrentView(bool running);
    bool uploadingInProgressCurrentView() const { return running_; }
    void updateReadyFilesCounter();
    void updateOverallProgress();
    void reloadData();
    // Repaints the rows without rebuilding them (progress, clients).
    void refreshRows();

    QTreeView* outlineView() const { return outline_; }
    BulkUploadModel* model() const { return model_; }
    QLabel* counterTextField() const { return counter_; }
    QLabel* overallStatusTextField() const { return overallStatus_; }
    QLabel* overallProgressTextField() const { return overallProgress_; }
    VLButton* uploadFilesButton() const { return uploadButton_; }
    VLButton* cancelButton() const { return cancelButton_; }
    VLButton* backButton() const { return backButton_; }
    QTimer* uploadingProgressTimer() const { return timer_; }
    ManagedObject* selectedItem() const;
    BulkUploadRowDelegate* rowDelegate() const { return delegate_; }

    // Space: the selected file in the preview panel.
    bool shouldDisplayQuickLook() override;

    // The client list's delegate answers.
    std::int64_t numberOfRowsInPopoverViewController(VLPopoverViewController* controller) override;
    void popoverViewControllerWouldInitializeCellView(VLPopoverViewController* controller, VLPopoverCellView& cellView,
                                                      std::int64_t row) override;
    void popoverViewControllerDidSelectRow(VLPopoverViewController* controller, std::int64_t row) override;
    std::int64_t initiallySelectedRowForPopoverViewController(VLPopoverViewController* controller) override;
    QVariant identityOfRowInPopoverViewController(VLPopoverViewController* controller, std::int64_t row) override;
    void popoverViewControllerSearchFieldDidChangeValue(VLPopoverViewController* controller,
                                                        const QString& value) override;
    void popoverViewControllerDidReachBottomScrollView(VLPopoverViewController* controller,
                                                       QAbstractScrollArea* scrollView) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Asks for the client's folders unless they came moments ago; `again`
    // asks whatever the last try's time says.
    void downloadDataForClient(Client* client, bool again = false);
    // Shows a failure to reach the portal (a search or a client's folders),
    // once until the portal answers again: an outage is one message, not
    // one per client.
    void sayPortalFailure(const Error& error);
    // Arms the retry after a failed look-up, unless it is armed.
    void scheduleRetry();
    // Tries the portal again with one look-up that failed.
    void retryAfterFailure();
    // A look-up answered: the failure is over; after a retry's request,
    // every look-up that failed goes again.
    void portalAnswered();
    QList<QPointer<Directory>> foldersWhoseSearchFailed() const;
    QList<QPointer<Client>> clientsWhoseLookUpFailed() const;
    // The clients of the tree's top items that `wanted` picks, once each.
    static QList<QPointer<Client>> clientsOfTree(const Directory* root,
                                                 const std::function<bool(const Client*)>& wanted);
    void showRunView(bool running);
    void reloadClientsList();
    void downloadClients();
    // The next page of the list the chooser shows: the firm's whole list
    // when the search field is empty, going on where it stood before any
    // search; pages that bring no new client are followed by the next one.
    void downloadNextClientsPage();
    void showCreateNewClientForItem(ManagedObject* item);
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Matches the queue's folders in order. With `failure` set (a search of
    // this matching failed) no more searches go out: folders the store
    // cannot match keep that reason.
    void matchNext(QList<QPointer<Directory>> queue, const QString& failure = {});
    // Goes on matching the top folders whose search has not answered or
    // failed (a screen shown again over a tree), and asks again for the
    // folders of clients whose look-up went with the screen before.
    void resumeMatching();
    // `retry`: the matching's own retry after a failure, which says
    // nothing new of the same outage.
    void startMatching(const QList<QPointer<Directory>>& queue, bool retry = false);
    // Its searches end unanswered; their folders count as not searched.
    void stopMatching();
    void endRun();
    // Makes the tree's records a slice at a time; `built` runs once the tree
    // is shown, with the private folders its files lie in; `stopped`
    // instead when the build is stopped.
    void buildTreeFromURL(const QUrl& url, const QHash<QString, PreparedArchive>& prepared,
                          const FolderListings& listings, std::function<void(const QStringList&)> built = {},
                          std::function<void()> stopped = {});
    // Answers the private folders the tree's files lie in.
    QStringList showBuiltTree(Directory* root, const std::optional<Error>& failure);
    // Reads `folders` (and what a tree walks into below them) on a worker,
    // then hands `listings` with them added to `then` on the GUI thread;
    // `stopped` runs instead once stopped (another folder, Back, the
    // screen's end).
    void readFoldersInBackground(const QStringList& folders, std::shared_ptr<FolderListings> listings,
                                 std::function<void(std::shared_ptr<FolderListings>)> then,
                                 std::function<void()> stopped = {});
    void unpackArchives(const QUrl& url, const QList<fileslist::ArchiveJob>& jobs,
                        std::shared_ptr<FolderListings> listings);
    // Stops the unpacking of the chosen folder's archives, if under way.
    void stopUnpacking();
    void timerTick();

    QPointer<VLPersistenceController> persistenceController_;
    QPointer<VLFileUploadService> fileUploadService_;
    WorkspaceDialogs dialogs_;
    Navigation navigation_;
    std::unique_ptr<VLFileUploadsController> fileUploadsController_;
    std::unique_ptr<VLDocumentsController> documentsController_;
    std::unique_ptr<VLClientsController> clientsController_;
    std::unique_ptr<VLClientsController> matchingClientsController_;
    FolderChooser folderChooser_;
    std::shared_ptr<fileslist::UnpackRun> unpackRun_;
    // Set while a worker reads the chosen folder; stops it when set.
    std::shared_ptr<std::atomic<bool>> readStop_;
    // Tells the hand-back of an unpacking that was stopped or replaced.
    quint64 unpackGeneration_ = 0;
    // Set while the tree's records are being made.
    bool building_ = false;
    // Clients chosen and still being given, the oldest (under way) first:
    // the folders still to be gone through (the next one last) and the
    // files gathered from them still to be given the client.
    struct ClientRun {
        QList<QPointer<Directory>> folders;
        QList<QPointer<ManagedObject>> records;
        qsizetype next = 0;
        QPointer<Client> client;
        std::function<void()> then;
    };
    std::deque<ClientRun> clientRuns_;
    std::chrono::milliseconds clientSliceDuration_{20};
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
    VLButton* backButton_ = nullptr;
    QWidget* buttons_ = nullptr;
    QTimer* timer_ = nullptr;
    BulkUploadRowDelegate* delegate_ = nullptr;
    std::unique_ptr<INPopoverController> clientsPopoverController_;
    QPointer<VLPopoverViewController> clientsPopover_;
    QPointer<ManagedObject> chooserItem_;
    ClientChooserList* clientList_ = nullptr;
    // Clients whose folders this screen is asking for.
    QSet<qint64> lookupsInFlight_;
    // Why a client's folders could not be loaded, by its portal id, until
    // they come.
    QHash<qint64, QString> folderLookupFailures_;
    bool portalFailureSaid_ = false;
    QTimer* retryTimer_ = nullptr;
    std::chrono::milliseconds retryDelay_{5000};
    // Retries in a row the portal did not answer.
    int failedRetries_ = 0;
    // A retry's request is out: its answer sends the other failed
    // look-ups again.
    bool probing_ = false;
    QString searchText_;
    QString clientSearchTerm_;
    QList<qint64> serverIds_;
    bool serverOrder_ = false;
    QTimer* clientSearchTimer_ = nullptr;
    std::unique_ptr<INPopoverController> newClientPopover_;
    int progressObserver_ = 0;
    bool matchingInProgress_ = false;
    // Which matching is the current one: a turn of it left for the event
    // loop goes on only while it is.
    quint64 matchingRun_ = 0;
    bool progressRefreshPending_ = false;
};

}  // namespace vellora
