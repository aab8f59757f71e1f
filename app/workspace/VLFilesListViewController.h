#pragma once

// The main screen of a signed-in session: the files waiting to be uploaded
// (the store's pending, non-bulk upload records, oldest first), one row per
// file with its client chooser, status and lock-to-bill lines; the counter
// of ready and skipped files; the footer that holds the upload controls, or
// the submit bar while a pane on the right asks for a choice; the header's
// menus; adding files, folders and archives; the client pop-over with its
// search, paging and "Create New"; and the preview panel on Space.
//
// The main window makes it with the services it needs and presents it;
// everything runs on the GUI thread except unpacking archives, which runs
// on a worker thread and hands its results back here.

#include "kit/VLPopoverViewController.h"
#include "kit/VLQuickLookProtocol.h"
#include "kit/VLTextInputView.h"
#include "services/network/Error.h"
#include "services/store/ManagedObject.h"
#include "workspace/FilesListArchives.h"
#include "workspace/VLCreateNewClientViewController.h"
#include "workspace/WorkspaceDialogs.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QScrollArea;
class QTimer;

namespace vellora {

class Client;
class ClientChooserList;
class ContextChangesView;
class Directory;
class FileUpload;
class INPopoverController;
class ManagedObjectContext;
class VLButton;
class VLClientsController;
class VLDocumentsController;
class VLFileUploadCellView;
class VLFileUploadService;
class VLFileUploadsController;
class VLPersistenceController;
class VLPreviewPanelController;
class VLUserService;
struct ContextChanges;

class VLFilesListViewController : public QWidget,
                                  public VLQuickLookProtocol,
                                  public VLTextInputViewDelegate,
                                  public VLPopoverViewControllerDelegate {
    Q_OBJECT
public:
    // The drive's connect and disconnect, each completing with its error or
    // none on the GUI thread; the main window sets them from the session.
    struct DriveCommands {
        std::function<bool()> isConnected;
        std::function<void(std::function<void(const std::optional<Error>&)>)> connect;
        std::function<void(std::function<void(const std::optional<Error>&)>)> disconnect;
    };

    VLFilesListViewController(VLPersistenceController* persistenceController, VLFileUploadService* fileUploadService,
                              WorkspaceDialogs dialogs, WorkspaceNavigation navigation, QWidget* parent = nullptr);
    ~VLFilesListViewController() override;

    void setDriveCommands(DriveCommands commands) { driveCommands_ = std::move(commands); }
    // The portal search waits this long after the last keystroke (0.5 s).
    void setClientSearchDelay(std::chrono::milliseconds delay);

    // Adds files and folders in the order given (paths kept by the shell,
    // files opened, dropped, printed or shared). Brings nothing forward.
    void addFilesAtPaths(const QStringList& paths);
    void addFileURLs(const QList<QUrl>& urls);
    // The open-files notification: raises the window and adds the paths.
    void appDelegateOpenFilesNotification(const QStringList& paths);

    // The list.
    QList<FileUpload*> arrangedObjects() const;
    FileUpload* selectedFileUpload() const;
    int selectedRow() const;
    void selectRow(int row);
    // The row's view while the row is on screen (or selected), else none:
    // the list keeps views for the rows it shows and hands them on to other
    // rows as it scrolls, so a long list costs a screenful of views.
    VLFileUploadCellView* cellAtRow(int row) const;
    // Row views made so far, in use or kept for reuse.
    int rowViewCount() const { return int(cells_.size()); }
    QScrollArea* fileUploadsScrollView() const { return scrollView_; }
    int rowOfFileUpload(const FileUpload* upload) const;
    QWidget* fileUploadsTableView() const { return listView_; }

    // Header and footer.
    VLButton* mainMenuButton() const { return mainMenuButton_; }
    VLButton* addFileButton() const { return addFileButton_; }
    VLButton* uploadHistoryButton() const { return uploadHistoryButton_; }
    VLButton* cancelButton() const { return cancelButton_; }
    VLButton* uploadFilesButton() const { return uploadFilesButton_; }
    VLButton* submitChangesButton() const { return submitChangesButton_; }
    VLButton* cancelChangesButton() const { return cancelChangesButton_; }
    QCheckBox* informClientButton() const { return informClientButton_; }
    QLabel* counterTextField() const { return counterTextField_; }
    QWidget* fileUploadsControlsView() const { return fileUploadsControlsView_; }
    QWidget* submitChangesControlsView() const { return submitChangesControlsView_; }
    // The host of the right-hand pane (empty until the upload form exists).
    QWidget* fileUploadDetailsView() const { return fileUploadDetailsView_; }

    // Swaps the footer: the submit bar with `title` while a pane asks for a
    // choice, else the upload controls. The panes set the handlers.
    // While true the list's header and rows step aside and the details
    // area takes their room, the footer (with the submit bar) staying at
    // the bottom left.
    void setDetailsTakeListRoom(bool takes);
    bool detailsTakeListRoom() const { return detailsTakeListRoom_; }
    void showSubmitChangesControls(const QString& title);
    void showFileUploadsControls();
    void setSubmitChangesDidClickHandler(std::function<void()> handler) { submitHandler_ = std::move(handler); }
    void setCancelChangesDidClickHandler(std::function<void()> handler) { cancelHandler_ = std::move(handler); }
    // Escape on the submit bar's buttons runs the cancel handler (a picker
    // is open beside them).
    void setEscapeCancelsChanges(bool cancels) { escapeCancelsChanges_ = cancels; }
    // Run with the newly selected record (or none) after every selection
    // change; the upload form follows it. A row already selected (the list
    // selects its first row as it is made) is handed over at once.
    void setSelectionDidChangeHandler(std::function<void(FileUpload*)> handler) {
        selectionHandler_ = std::move(handler);
        if (selectionHandler_ && selected_) selectionHandler_(selected_.data());
    }

    // Commands.
    void uploadFilesButtonDidClick();
    void discardUploadFiles();
    void informClientToggleDidClick();
    void mainMenuButtonDidClick();
    void addButtonDidClick();
    void refreshServerData();
    void downloadClients();
    void logoutButtonDidClick();
    // The rows of the open menu ("File Upload", "Folder Upload", "Bulk
    // Upload") and the items of the main menu, for the menu bar; the open
    // menu's rows are refused, with the error shown, as the add button's
    // menu is. Returns whether the row ran.
    bool performOpenMenuRow(std::int64_t row);
    void performMainMenuItem(int item);

    // Status and client bookkeeping.
    void updateReadyFilesCounter();
    // A row's status line: "Upload" once ready, else its validation
    // message, else why its client cannot take it (its folders came with
    // no folder for source documents).
    QString statusStringForFileUpload(const FileUpload& upload) const;
    QColor statusColorForFileUpload(const FileUpload& upload) const;
    // Its folders (when not fetched moments ago, or always with forceReload)
    // and the default destination of its files.
    void downloadDataForClient(Client* client, bool forceReload = false);
    void updateDefaultFileUploadsRootDirWithClientId(qint64 clientId);
    void proposeApplySameClientToAllFrom(FileUpload* upload);
    void showCreateNewClientViewControllerForView(QWidget* view, FileUpload* upload);
    // Gives `upload` the client, dropping a root folder the client does not
    // have (the default root then fills in once its folders are known).
    static void assignClient(FileUpload* upload, Client* client);

    // The client pop-over (the menus share the delegate methods).
    QString clientSearchTerm() const { return clientSearchTerm_; }
    QList<Client*> arrangedClients() const;
    VLPopoverViewController* openMenuViewController() const { return openMenu_; }
    VLPopoverViewController* mainMenuViewController() const { return mainMenu_; }
    INPopoverController* openMenuPopover() const { return openMenuPopover_.get(); }
    INPopoverController* mainMenuPopover() const { return mainMenuPopover_.get(); }
    VLCreateNewClientViewController* createNewClientViewController() const { return newClientForm_.data(); }
    int mainMenuItemFromRow(std::int64_t row) const;
    QString mainMenuTitleForItem(int item) const;

    // Chooser dialogs are replaceable for tests: each gets the panel's
    // folders/files or an empty list when cancelled.
    using PathsChooser = std::function<void(std::function<void(const QList<QUrl>&)>)>;
    void setFileChooser(PathsChooser chooser) { fileChooser_ = std::move(chooser); }
    void setFolderChooser(PathsChooser chooser) { folderChooser_ = std::move(chooser); }
    // Asks where to save a copy of a pending file; empty when cancelled.
    using SavePathChooser = std::function<void(const QString& suggestedName, std::function<void(const QString&)>)>;
    void setSavePathChooser(SavePathChooser chooser) { savePathChooser_ = std::move(chooser); }
    // Saves a copy of the record's file at `target`, streamed off the
    // window's thread; shows an error when it fails, then tells `done`
    // whether the copy was made (on the window's thread).
    void saveCopyOfFileUpload(FileUpload* upload, const QString& target, std::function<void(bool)> done = {});

    // Preview.
    bool shouldDisplayQuickLook() override;
    VLPreviewPanelController* previewPanel() const;

    // Delegate answers.
    void popoverWillAppear(VLPopoverViewControllerProtocol* popoverViewController) override;
    std::int64_t numberOfRowsInPopoverViewController(VLPopoverViewController* controller) override;
    void popoverViewControllerWouldInitializeCellView(VLPopoverViewController* controller, VLPopoverCellView& cellView,
                                                      std::int64_t row) override;
    void popoverViewControllerDidSelectRow(VLPopoverViewController* controller, std::int64_t row) override;
    std::int64_t initiallySelectedRowForPopoverViewController(VLPopoverViewController* controller) override;
    QVariant identityOfRowInPopoverViewController(VLPopoverViewController* controller, std::int64_t row) override;
    void popoverViewControllerSearchFieldDidChangeValue(VLPopoverViewController* controller,
                                                        const QString& value) override;
    void didClosePopoverViewController(VLPopoverViewController* controller) override;
    void popoverViewControllerDidReachBottomScrollView(VLPopoverViewController* controller,
                                                       QAbstractScrollArea* scrollView) override;

    VLClientsController* clientsController() const { return clientsController_.get(); }
    VLDocumentsController* documentsController() const { return documentsController_.get(); }
    VLFileUploadsController* fileUploadsController() const { return fileUploadsController_.get(); }
    VLUserService* userService() const { return userService_.get(); }

    // Archives handed to the worker and not back yet.
    int pendingArchiveBatches() const { return pendingArchiveBatches_; }
    // Whether files added are still being turned into rows.
    bool addingFiles() const;
    // Whether the records of a discard are still being deleted (their rows
    // are gone already).
    bool discardingFiles() const { return !discarding_.isEmpty(); }
    // Whether a client chosen for every file is still being given to them
    // (with its default folder), a slice at a time.
    bool settingClientForAll() const { return settingClientForAll_ != 0; }
    // How long one slice of adding or discarding many files may hold the
    // window's thread (20 ms); the window answers between slices.
    void setSliceDuration(std::chrono::milliseconds duration);
    // Unpacks archives off the GUI thread and hands the results back on it;
    // fileslist::unpackArchivesInBackground unless replaced (tests hold the
    // results back to act in between).
    using ArchiveUnpacker = std::function<void(const QList<fileslist::ArchiveJob>&, QObject* context,
                                               std::function<void(const QList<fileslist::UnpackedArchive>&)> done)>;
    void setArchiveUnpacker(ArchiveUnpacker unpacker) { archiveUnpacker_ = std::move(unpacker); }

signals:
    // The arranged records or the selection changed (tests wait on it).
    void listDidChange();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Tab and Shift+Tab go round every control of the screen in reading
    // order: the list's side (header, rows, footer), then the details side.
    bool focusNextPrevChild(bool next) override;

private:
    void buildView();
    ManagedObjectContext* context() const;
    void storeChanged(const ContextChanges& changes);
    // A row that keeps its place on screen while rows above it change: the
    // selected row when it is in sight, else the first row in sight.
    struct ListAnchor {
        const FileUpload* record = nullptr;
        int offset = 0;  // its top below the top of the visible area
    };
    ListAnchor captureAnchor() const;
    // What the list keeps of each row: its height, and how it counts in
    // the footer (ready to go; skipped for a failed validation).
    struct RowFacts {
        int height = 0;
        bool ready = false;
        bool skipped = false;
    };
    RowFacts factsOf(const FileUpload& upload);
    // Whether a file counts as skipped: it failed validation (an archive
    // still unpacking is not skipped).
    static bool countsAsSkipped(const FileUpload& upload);
    // Moves a row's part in the counter to what its record says now.
    void recount(RowFacts& kept, bool ready, bool skipped);
    // Lists every pending record again, read and sorted afresh.
    void reloadList();
    // Shows `records` (sorted) as the rows, with their facts: the rows in
    // sight stay where they were, and a selected record that left hands the
    // selection to the row that took its place.
    void setRows(QList<FileUpload*> records, QList<RowFacts> facts);
    // Takes the rows of the records `gone` says left the list out of it,
    // the others keeping their order and facts; false when none was listed.
    bool removeRows(const std::function<bool(const FileUpload*)>& gone);
    // After the rows changed: their places, the selection, the views.
    void showRows(const ListAnchor& anchor, int previousRow);
    // Adds rows for new records at the end; false (nothing done) when they
    // do not all sort after the listed ones.
    bool appendRows(const QList<FileUpload*>& records);
    // The counter from the rows' counts as they stand; updateReadyFilesCounter
    // counts every row again first.
    void showReadyFilesCount();
    void configureCell(VLFileUploadCellView* cell, int row);
    void reloadRows(const QList<ManagedObject::ObjectID>& objectIDs);
    // Rows keep their own heights: a row's top is the sum of the heights
    // above it, and the list scrolls once they pass the visible height.
    int rowHeightOf(const FileUpload& upload);
    // The rows' tops from the heights kept in their facts.
    void updateRowTops();
    int rowAtY(int y) const;
    // Recomputes the rows' places, scrolls so that the anchor stays where it
    // was, and shows the rows.
    void placeRows(const ListAnchor& anchor);
    // Gives every row in sight (and the selected row) a view, hands views
    // of rows out of sight to others, and places them.
    void layoutRows();
    void scrollRowIntoView(int row);
    VLFileUploadCellView* takeCell();
    void selectionDidChange();
    void restoreInformClient();
    struct PendingAdd;
    // Hands the adds whose folders have been walked to the uploads
    // controller, in the order they were asked for.
    void addReadyFiles();
    void addFiles(const QList<QUrl>& files, const QStringList& unreadable);
    void processArchives(const QList<FileUpload*>& created);
    // Deletes the record of an unpacked archive that still waits, so that
    // it is never sent itself; true when it did.
    static bool archiveGivesWay(ManagedObjectContext* store, ManagedObject::ObjectID archiveID);
    // The row status of an archive being unpacked.
    static QString unpackingArchiveText();
    void applyClientToRecord(FileUpload* upload, Client* client);
    // Gives the client's files waiting here without one of its root folders
    // its default one, a slice at a time (the first before it returns),
    // then runs `done`.
    void giveDefaultRoot(qint64 clientId, std::function<void()> done);
    void reloadClientsList();
    // The client chooser's next page: of the whole list when no search text
    // is shown, else of the search.
    void downloadNextClientsPage();
    void applyClientFilter(const QString& text);
    void clientSearchTimerFired();
    void showMenu(bool open);
    void openMenuDidSelectRow(std::int64_t row);
    void mainMenuDidSelectRow(std::int64_t row);
    void mainMenuDidSelectItem(int item);
    void connectDrive();
    void showDriveError(const Error& error);
    void cellPressed(VLFileUploadCellView* cell);

    QPointer<VLPersistenceController> persistenceController_;
    QPointer<VLFileUploadService> fileUploadService_;
    WorkspaceDialogs dialogs_;
    WorkspaceNavigation navigation_;
    DriveCommands driveCommands_;

    std::unique_ptr<VLUserService> userService_;
    std::unique_ptr<VLClientsController> clientsController_;
    std::unique_ptr<VLFileUploadsController> fileUploadsController_;
    std::unique_ptr<VLDocumentsController> documentsController_;

    QPointer<ManagedObjectContext> observedContext_;
    QMetaObject::Connection contextConnection_;
    int openFilesObserver_ = 0;

    // Header, list, footer.
    VLButton* mainMenuButton_ = nullptr;
    VLButton* addFileButton_ = nullptr;
    VLButton* uploadHistoryButton_ = nullptr;
    QWidget* listSide_ = nullptr;
    QWidget* listHeader_ = nullptr;
    QWidget* footer_ = nullptr;
    bool detailsTakeListRoom_ = false;
    QScrollArea* scrollView_ = nullptr;
    QWidget* listView_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    QWidget* listFocusRing_ = nullptr;
    QWidget* fileUploadsControlsView_ = nullptr;
    QWidget* submitChangesControlsView_ = nullptr;
    VLButton* cancelButton_ = nullptr;
    VLButton* uploadFilesButton_ = nullptr;
    VLButton* submitChangesButton_ = nullptr;
    VLButton* cancelChangesButton_ = nullptr;
    QCheckBox* informClientButton_ = nullptr;
    QLabel* counterTextField_ = nullptr;
    QWidget* fileUploadDetailsView_ = nullptr;

    QList<QPointer<FileUpload>> arranged_;
    // Each listed record's row, so that finding a row does not search them.
    QHash<const FileUpload*, int> rowIndex_;
    // Every row view made; those bound to a record are also in boundCells_.
    QList<VLFileUploadCellView*> cells_;
    QHash<const FileUpload*, VLFileUploadCellView*> boundCells_;
    QList<int> rowTops_ = {0};  // one more than rows: the last is the total height
    // Each row's facts, in the rows' order, and the counts they add up to:
    // a change of a few rows costs those rows, never a pass over them all.
    QList<RowFacts> rowFacts_;
    qsizetype readyCount_ = 0;
    qsizetype skippedCount_ = 0;
    int collapsedRowHeight_ = 0;
    int expandedRowHeight_ = 0;
    QPointer<FileUpload> selected_;
    bool disableListScrolling_ = false;

    std::function<void()> submitHandler_;
    std::function<void()> cancelHandler_;
    bool escapeCancelsChanges_ = false;
    std::function<void(FileUpload*)> selectionHandler_;

    // The client pop-over and its rows.
    ClientChooserList* clientList_ = nullptr;
    QPointer<VLPopoverViewController> clientsPopover_;
    QMetaObject::Connection progressConnection_;
    // The record whose chooser opened the pop-over: a choice goes to it.
    QPointer<FileUpload> chooserRecord_;
    QString clientSearchTerm_;
    QString pendingSearchText_;
    QTimer* clientSearchTimer_ = nullptr;
    bool serverOrder_ = false;
    QList<qint64> serverIds_;
    // Folder downloads that failed in a row; the refresh after a failure
    // runs once per run of failures.
    int failedFolderDownloads_ = 0;
    // Clients whose folders came from the portal while this list lived: a
    // file of such a client with no destination says why.
    QSet<qint64> foldersLoaded_;
    // Why a client's folders could not be loaded, by its portal id, until
    // they come: its files say so on their rows, since after the first
    // error of an outage no dialog does.
    QHash<qint64, QString> folderFailures_;
    QPointer<VLCreateNewClientViewController> newClientForm_;
    std::unique_ptr<INPopoverController> newClientPopover_;

    // Menus.
    QPointer<VLPopoverViewController> openMenu_;
    QPointer<VLPopoverViewController> mainMenu_;
    std::unique_ptr<INPopoverController> openMenuPopover_;
    std::unique_ptr<INPopoverController> mainMenuPopover_;

    PathsChooser fileChooser_;
    PathsChooser folderChooser_;
    SavePathChooser savePathChooser_;

    // Adds asked for and not yet handed to the uploads controller (their
    // folders are being walked), oldest first.
    std::deque<std::shared_ptr<PendingAdd>> pendingAdds_;
    std::chrono::milliseconds sliceDuration_{20};
    // Records of a discard not deleted yet: they have no row any more.
    QSet<ManagedObject::ObjectID> discarding_;
    // The client for every file being given: the run under way (0: none);
    // a new run leaves the rest of an older one undone.
    quint64 settingClientForAll_ = 0;
    quint64 clientForAllRuns_ = 0;
    int pendingArchiveBatches_ = 0;
    ArchiveUnpacker archiveUnpacker_;
    // The unpacking this screen asked for, stopped when it goes.
    std::vector<std::weak_ptr<fileslist::UnpackRun>> unpackRuns_;
};

}  // namespace vellora
