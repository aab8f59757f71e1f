#pragma once

// The app's one main window: a frame around a content area that shows one
// screen at a time (sign-in, files list, or nothing), the queue of dialogs
// laid over that area one at a time, files dropped on the window, the menu
// bar, and the two ways a session ends: the user's sign-out and an expired
// session (a 401 answer, or the inactivity timer).
//
// A session ends once: while one ending runs, a second (a double-clicked
// sign-out, a 401 arriving during the sign-out, two 401s side by side) is
// ignored, and so is one when nobody is signed in. Ending a session cancels
// the upload transfers before the store is cleared, drops the files that
// were kept for a files list, and completes even when the screen that asked
// for it is gone.

#include "services/network/Error.h"
#include "shell/VLModalWindowController.h"
#include "workspace/WorkspaceDialogs.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>

class QLabel;
class QMenu;
class QLineEdit;
class QWidget;

namespace vellora {

class AppDelegate;
class FileUpload;
class VLButton;
class VLModalWindowController;
class VLUserService;
class VLWindow;

class VLMainWindowController : public QObject {
    Q_OBJECT
public:
    explicit VLMainWindowController(AppDelegate* delegate);
    ~VLMainWindowController() override;

    VLWindow* window() const;
    QWidget* contentView() const { return contentView_; }
    QWidget* dragAndDropPlaceholderView() const { return dragAndDropPlaceholderView_; }
    bool dragAndDropInProgress() const { return dragAndDropInProgress_; }

    // Called once the record store is ready.
    void setup();
    // Shows the window, then the oldest waiting dialog when none is shown.
    void showWindow();
    // Brings the window to the front and gives the keyboard to the dialog
    // or the screen.
    void raiseWindow();

    // Screens.
    QWidget* currentViewController() const { return currentViewController_; }
    void presentViewController(QWidget* viewController);
    void presentEmptyViewController();
    void presentLoginViewController();
    // Shows a files list unless one is shown already.
    void presentFilesListViewController();
    // The workspace's files list, wired to this window's dialogs and screens
    // (the program's files list factory).
    QWidget* makeWorkspaceFilesList();
    void presentUploadHistoryViewController();
    // The bulk-upload screen, unless it is shown already.
    void presentBulkUploadViewController();
    void presentAboutModal();
    bool isShowingLoginScreen() const;
    bool isShowingFilesList() const;
    // Refreshes the portal data of the files list when one is shown;
    // whether one was.
    bool refreshShownFilesList();

    // Dialogs, one at a time in arrival order.
    // `dismissed` (if any) runs once, after the dialog is gone.
    void presentModalError(const Error& error, std::function<void()> dismissed = {});
    void presentModalErrorMessage(const QString& text);
    // Whether an error dialog with this text is shown or waits its turn.
    bool isShowingOrQueuingErrorText(const QString& text) const;
    void presentModalMessage(const QString& text, const QString& title, std::function<void()> dismissed = {});
    // A confirmation titled "Confirmation", with "CANCEL" and "YES, I'M SURE".
    VLModalWindowController* presentModalConfirmation(const QString& text, std::function<void(bool)> completion);
    // The same with the given title.
    VLModalWindowController* presentModalConfirmation(const QString& text, const QString& title,
                                                      std::function<void(bool)> completion);
    // The completion runs once, after the dialog is gone: true for the
    // confirm button, false for the cancel button, the close box or Escape.
    VLModalWindowController* presentModalConfirmation(const QString& text, const QString& title,
                                                      const QString& cancelTitle, const QString& confirmTitle,
                                                      std::function<void(bool)> completion);
    // The same with the cancel button as the default answer (the keyboard
    // on it; Return answers with it).
    VLModalWindowController* presentModalConfirmationCancelByDefault(const QString& text, const QString& title,
                                                                     const QString& cancelTitle,
                                                                     const QString& confirmTitle,
                                                                     std::function<void(bool)> completion);
    // `html` is the app's own formatted text; links go to `linkHandler`
    // (none: the browser).
    VLModalWindowController* presentModalConfirmationAttributedString(const QString& html, const QString& title,
                                                                      const QString& cancelTitle,
                                                                      const QString& confirmTitle,
                                                                      std::function<void(bool)> completion);
    // This window's dialog queue as the workspace screens use it.
    WorkspaceDialogs workspaceDialogs();
    // Takes ownership of the dialog.
    void presentModalWindowController(VLModalWindowController* dialog);
    void dismissModalWindowController();
    // Marks a dialog as belonging to the signed-in session (its offers):
    // the end of the session drops it, shown or waiting.
    static void markAsSessionDialog(VLModalWindowController* dialog);
    void dropSessionDialogs();
    VLModalWindowController* currentModalWindowController() const { return currentModal_; }
    int queuedModalWindowCount() const { return int(queue_.size()); }

    // The person's Sign Out: only asks the app delegate (requestLogout),
    // which asks the person first while uploads are going, then ends the
    // session.
    void askToSignOut();
    // A Quit or Sign Out waiting for the uploads: a line above the content
    // saying what is left, and a button that leaves now. Shown again with
    // new text as the count changes.
    void showPendingLeave(const QString& text, const QString& leaveNowTitle, std::function<void()> leaveNow);
    void hidePendingLeave();
    QWidget* pendingLeaveView() const { return pendingLeaveView_; }
    QLabel* pendingLeaveLabel() const { return pendingLeaveLabel_; }
    VLButton* pendingLeaveButton() const { return pendingLeaveButton_; }
    // Ends the session the user chose to leave: the portal's sign-out, then
    // the sign-in screen. Ignored while another ending runs or when nobody
    // is signed in.
    void endSession();
    // Ends an expired session: no portal call, then the sign-in screen with
    // "Session expired". Ignored on the sign-in screen, while another ending
    // runs, or when nobody is signed in.
    void sessionExpired();
    bool isEndingSession() const { return endingSession_; }
    // Where the report of a bulk run stopped by an expired session is
    // saved: a save dialog unless set (tests answer with a path).
    static std::function<void(std::function<void(const QString&)>)>& stoppedRunReportPathChooser();

    // Whether a bulk upload runs now (the bulk-upload screen's class-wide
    // flag); none: never. While one runs, the end of its job is announced
    // with a desktop notification.
    static void setBulkUploadInProgressProvider(std::function<bool()> provider);
    void bulkUploadProgressDidUpdate(quint64 objectId);
    // Whether the upload is part of a bulk run now under way.
    bool isBulkUploadDuringRun(quint64 objectId) const;
    // Shows a desktop notification in place of the app's earlier ones.
    void deliverNotification(const QString& title, const QString& text);
    // The drive kept an edit it could not send: the person hears which
    // document and where the edit is, in one desktop notification for the
    // edits kept at one time.
    void driveDidKeepEdit(const QString& drivePath, const QString& keptAt, bool recovered, bool besideNewer = false);

    // The files dropped on the window (the files list only).
    void dropFiles(const QStringList& paths);

    // The menu bar's help search field.
    QLineEdit* helpSearchField() const { return helpSearchField_; }
    QMenu* appMenu() const { return appMenu_; }
    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* helpMenu() const { return helpMenu_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A message with one button; `information` puts the information sign
    // before its title (a note, where nothing failed).
    void presentMessage(const QString& text, const QString& title, bool information, std::function<void()> dismissed);
    VLModalWindowController* presentConfirmation(const QString& text, const QString& title, const QString& cancelTitle,
                                                 const QString& confirmTitle, bool cancelIsDefault,
                                                 std::function<void(bool)> completion);
    // The upload, when it belongs to a bulk run now under way; else none.
    FileUpload* bulkUploadDuringRun(quint64 objectId) const;
    void buildWindow();
    void buildMenus();
    // The files list's commands in the menu bar, each with its shortcut.
    void buildFileMenu();
    // Enables the files list's commands while it is shown and names the
    // switches as they stand.
    void updateFileMenu();
    void fitModal();
    // Shows the oldest waiting dialog that still exists.
    void presentNextQueued();
    bool windowIsShown() const;
    bool isSignedIn() const;
    void cancelUploadsAndDropKeptFiles();
    // After an expired session ended a bulk run: how many of its files
    // reached the portal, and the run's report to save.
    void offerStoppedRunReport(qint64 files, qint64 filed, qint64 mayHaveArrived, const QString& csv);
    // `unmounted` runs once no drive of this session is left mounted (at
    // once when there was none).
    void disconnectDriveOfEndingSession(std::function<void()> unmounted = {});
    // Ends the session on the portal, then shows the sign-in screen.
    void sendSessionEnd();
    void setDragAndDropInProgress(bool inProgress);

    AppDelegate* delegate_;
    std::unique_ptr<VLWindow> window_;
    QWidget* frame_ = nullptr;
    QWidget* contentView_ = nullptr;
    QWidget* dragAndDropPlaceholderView_ = nullptr;
    QWidget* pendingLeaveView_ = nullptr;
    QLabel* pendingLeaveLabel_ = nullptr;
    VLButton* pendingLeaveButton_ = nullptr;
    std::function<void()> leaveNow_;
    QPointer<QWidget> currentViewController_;
    bool dragAndDropInProgress_ = false;

    QPointer<VLModalWindowController> currentModal_;
    // A control of the screen on show that can have the keyboard given back.
    bool canTakeKeyboardBack(const QWidget* control) const;
    // The control of the screen that had the keyboard when the first of the
    // dialogs shown one after another came; it takes it back after the last.
    QPointer<QWidget> keyboardBeforeModal_;
    std::deque<QPointer<VLModalWindowController>> queue_;

    bool endingSession_ = false;
    std::unique_ptr<VLUserService> logoutService_;

    QMenu* appMenu_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QAction* driveAction_ = nullptr;
    QAction* launchAtLoginAction_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QLineEdit* helpSearchField_ = nullptr;
    int observerTokens_[5] = {0, 0, 0, 0, 0};
    // Edits the drive kept that are not told yet.
    struct KeptEdit {
        QString drivePath;
        QString keptAt;
        bool recovered = false;
        bool besideNewer = false;
    };
    QList<KeptEdit> keptEditsToTell_;
};

}  // namespace vellora
