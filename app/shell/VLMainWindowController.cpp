/*
 * Runs the application's main window: its menus, the one screen it shows at a time, the dialogs
 * laid over that screen, files dropped on it and the end of a session. Screens reach back through
 * tables of functions that hold the window weakly, and ask it to switch screens or show dialogs.
 * Dialogs pass through one gate, presentModalWindowController(), which shows one and queues the
 * others until it is dismissed and the window is visible. A session ends by endSession(), asked
 * for by the user, or by sessionExpired(), after a 401; they share the endingSession_ flag so that
 * one does not start inside the other, and both stop the uploads and let the drive go before the
 * login screen returns.
 */
#include "shell/VLMainWindowController.h"

#include "shell/InitialFocus.h"

#include "bulk/BulkUploadTree.h"
#include "bulk/VLBulkUploadReportViewController.h"
#include "bulk/VLBulkUploadViewController.h"
#include "esign/VLSignatureRequestViewController.h"
#include "shell/AppDelegate.h"
#include "shell/DesktopNotifications.h"
#include "shell/FilesListScreen.h"
#include "shell/ShellImages.h"
#include "shell/SignInOffers.h"
#include "shell/VLAboutViewController.h"
#include "shell/VLLoginViewController.h"
#include "shell/VLModalWindowController.h"
#include "workspace/VLDetailPanesController.h"
#include "workspace/VLFilesListViewController.h"
#include "workspace/VLUploadHistoryViewController.h"
#include "workspace/WorkspaceDialogs.h"

#include "kit/Fonts.h"
#include "kit/INPopoverController.h"
#include "kit/Palette.h"
#include "kit/VLButton.h"
#include "kit/VLQuickLookProtocol.h"
#include "kit/VLWindow.h"

#include "services/network/ApiErrors.h"
#include "services/network/VLAPIClient.h"
#include "services/records/FileUpload.h"
#include "services/records/User.h"
#include "services/session/DriveFileSystem.h"
#include "services/session/VLUserService.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/NotificationCenter.h"
#include "services/uploads/UploadsGoing.h"
#include "services/uploads/VLFileUploadService.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTimer>

#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <chrono>
#include <memory>
#include <utility>

#include <QDesktopServices>
#include <QPointer>

namespace vellora {

// The window must exist before the menus, as buildMenus() takes its menu bar from it. buildMenus()
// also fills slot 2 of observerTokens_, which is why the slots set here are 0, 1, 3 and 4. The
// observers hold the window through a QPointer, because the calls they put off to a later turn can
// come due after it has gone.
VLMainWindowController::VLMainWindowController(AppDelegate* delegate) : delegate_(delegate) {
    buildWindow();
    buildMenus();

    auto& center = NotificationCenter::defaultCenter();
    QPointer<VLMainWindowController> self(this);
    // Several requests refused together schedule several calls. The first one sets endingSession_
    // and ends at the login screen, and sessionExpired() returns early on either, so the others do
    // nothing.
    observerTokens_[0] =
        center.addObserver(QString::fromLatin1(VLAPIClientUnauthorizedNotification), this, [self](const Notification&) {
            // Handled on a later turn: never inside the answer that
            // carried the 401.
            QTimer::singleShot(0, self, [self] {
                if (self) self->sessionExpired();
            });
        });
    // A notification without an error in its user info is ignored. The test for a bulk run is made
    // at once, while the run that caused the error is still on; just the dialog waits for a later
    // turn, with its own copy of the error.
    observerTokens_[1] = center.addObserver(
        QString::fromLatin1(VLFileUploadServiceErrorNotification), this, [self](const Notification& notification) {
            const auto error = fileUploadErrorFromUserInfo(notification.userInfo);
            if (!error) return;
            // A bulk run reports its refusals in its run view
            // and report, not one dialog a file.
            if (self && self->isBulkUploadDuringRun(fileUploadObjectIdFromUserInfo(notification.userInfo))) return;
            QTimer::singleShot(0, self, [self, error] {
                if (self) self->presentModalError(*error);
            });
        });
    observerTokens_[3] = center.addObserver(
        QString::fromLatin1(VLFileUploadServiceUpdateProgressNotification), this,
        [self](const Notification& notification) {
            if (self) self->bulkUploadProgressDidUpdate(fileUploadObjectIdFromUserInfo(notification.userInfo));
        });
    observerTokens_[4] = center.addObserver(
        QString::fromLatin1(VLDriveDidKeepUnsentEditNotification), this, [self](const Notification& notification) {
            // No timer is needed here: the values are turned into strings and flags before the
            // notification ends, and driveDidKeepEdit() itself puts the telling off to a later
            // turn.
            const auto& info = notification.userInfo;
            if (!self) return;
            self->driveDidKeepEdit(info.value(QString::fromLatin1(VLDriveKeptEditPathKey)).toString(),
                                   info.value(QString::fromLatin1(VLDriveKeptEditLocationKey)).toString(),
                                   info.value(QString::fromLatin1(VLDriveKeptEditRecoveredKey)).toBool(),
                                   info.value(QString::fromLatin1(VLDriveKeptEditBesideNewerKey)).toBool());
        });
}

namespace {

// A static inside the function gives the setter and the readers one shared slot, made on first
// use. It starts empty, which the readers must test, since calling an empty std::function throws.
std::function<bool()>& bulkUploadInProgress() {
    static std::function<bool()> provider;
    return provider;
}

}  // namespace

// Set for the whole process, not for one window. With an empty provider bulkUploadDuringRun()
// answers null, so upload errors are then told one dialog at a time, as for plain uploads.
void VLMainWindowController::setBulkUploadInProgressProvider(std::function<bool()> provider) {
    bulkUploadInProgress() = std::move(provider);
}

// Answers the upload when a bulk run is on and the record belongs to it, and null otherwise: no
// run, an id of 0, no store, a record of another type, a deleted record or one without a bulk
// upload. The record stays with the store's context, so callers use the pointer at once and do not
// keep it.
FileUpload* VLMainWindowController::bulkUploadDuringRun(quint64 objectId) const {
    // Checked first because it is the cheap test: outside a bulk run the store is not searched for
    // each progress notification.
    if (!bulkUploadInProgress() || !bulkUploadInProgress()()) return nullptr;
    auto* controller = delegate_->persistenceController();
    auto* context = controller ? controller->managedObjectContext() : nullptr;
    if (!objectId || !context) return nullptr;
    auto* upload = dynamic_cast<FileUpload*>(context->existingObject(objectId));
    return upload && !upload->isDeleted() && upload->bulkUpload() ? upload : nullptr;
}

bool VLMainWindowController::isBulkUploadDuringRun(quint64 objectId) const {
    return bulkUploadDuringRun(objectId) != nullptr;
}

// Called for each progress notification. The news goes out when the engine says that the whole job
// holding this file is finished, so the progress of a single file in the middle of a run stays
// silent.
void VLMainWindowController::bulkUploadProgressDidUpdate(quint64 objectId) {
    FileUpload* upload = bulkUploadDuringRun(objectId);
    if (!upload) return;
    if (!VLFileUploadService::sharedFileUploadService()->isUploadingJobFinishedIncludingUploadFile(upload)) return;
    deliverNotification(QStringLiteral("Vellora"), QStringLiteral("Bulk upload has been finished."));
}

void VLMainWindowController::deliverNotification(const QString& title, const QString& text) {
    // Each delivery replaces the last.
    delegate_->notifications().removeAllDelivered();
    delegate_->notifications().deliver(title, text);
}

namespace {

// "“plan.txt” in Alice Smith/Notes" for "/Alice Smith/Notes/plan.txt".
QString documentOnDrive(const QString& drivePath) {
    // For "/Alice Smith/Notes/plan.txt" the last slash is at 18: the name is what follows it, and
    // the folder is the first 18 characters less the leading slash, "Alice Smith/Notes". For
    // "/plan.txt" the slash is at 0, the folder is empty and the quoted name stands alone. Without
    // a slash the index is -1, and mid(0) takes the whole text as the name.
    const int slash = drivePath.lastIndexOf(QLatin1Char('/'));
    const QString name = drivePath.mid(slash + 1);
    const QString folder = slash > 0 ? drivePath.left(slash).mid(1) : QString();
    const QString quoted = QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
    return folder.isEmpty() ? quoted : quoted + QStringLiteral(" in ") + folder;
}

// Gives the end of a sentence, without its full stop, for the callers to build on. besideNewer is
// tested first and changes how keptAt is read: as a path on the drive, shown through
// documentOnDrive(). In the other two cases keptAt is put in as it stands.
QString whereKept(const QString& keptAt, bool recovered, bool besideNewer) {
    if (besideNewer) {
        return QStringLiteral("on the portal as a second document of that name, shown as ") + documentOnDrive(keptAt) +
               QStringLiteral("; the newer version was kept");
    }
    if (recovered) return QStringLiteral("kept at ") + keptAt;
    return QStringLiteral("kept on this computer at ") + keptAt +
           QStringLiteral(" until it is sent or the drive is disconnected, then in the Recovered folder");
}

}  // namespace

// Collects edits and tells them in one notification. The list being non-empty means that a timer
// is already pending: the first edit starts it, and those that arrive before it fires are just
// appended. Three edits kept in one turn thus give one notification with three lines, where three
// deliveries would leave the last one alone on screen.
void VLMainWindowController::driveDidKeepEdit(const QString& drivePath, const QString& keptAt, bool recovered,
                                              bool besideNewer) {
    keptEditsToTell_.append({drivePath, keptAt, recovered, besideNewer});
    if (keptEditsToTell_.size() > 1) return;
    // The edits one unmount or mount keeps arrive one after the other: told
    // together, as one notification does not replace another's news.
    QPointer<VLMainWindowController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        // The list is emptied as it is taken, so that the next edit finds it empty and starts a
        // timer of its own. Were it left filled, the size test above would hold back later news
        // for good.
        const auto kept = std::exchange(self->keptEditsToTell_, {});
        // A single edit gets a full sentence and a title that fits its case. The recovered flag
        // does not matter here, since whereKept() looks at besideNewer first.
        if (kept.size() == 1 && kept.front().besideNewer) {
            self->deliverNotification(QStringLiteral("Edit saved beside a newer version"),
                                      documentOnDrive(kept.front().drivePath) +
                                          QStringLiteral(" was replaced on the portal by someone else. The edit is ") +
                                          whereKept(kept.front().keptAt, false, true) + QStringLiteral("."));
            return;
        }
        if (kept.size() == 1) {
            self->deliverNotification(QStringLiteral("Edit not sent to the portal"),
                                      documentOnDrive(kept.front().drivePath) +
                                          QStringLiteral(" could not be sent to the portal. The edit is ") +
                                          whereKept(kept.front().keptAt, kept.front().recovered, false) +
                                          QStringLiteral("."));
            return;
        }
        // For several edits the heading carries the number and each edit has its own line, worded
        // for its own case, so edits with different outcomes can share one notification.
        QStringList lines{QStringLiteral("%1 edits could not be sent to the portal:").arg(kept.size())};
        for (const auto& edit : kept) {
            lines.append(documentOnDrive(edit.drivePath) + QStringLiteral(", ") +
                         whereKept(edit.keptAt, edit.recovered, edit.besideNewer) + QStringLiteral("."));
        }
        self->deliverNotification(QStringLiteral("Edits not sent to the portal"), lines.join(QLatin1Char('\n')));
    });
}

// Dialogs still waiting are deleted here; the queue holds weak pointers, and deleting a null one
// does nothing. The filter comes off the window because window_ is destroyed after this body, and
// the events it gets while closing would otherwise reach a controller that is already half gone.
VLMainWindowController::~VLMainWindowController() {
    for (int token : observerTokens_) NotificationCenter::defaultCenter().removeObserver(token);
    for (auto& queued : queue_) delete queued.data();
    queue_.clear();
    if (window_) window_->removeEventFilter(this);
}

VLWindow* VLMainWindowController::window() const {
    return window_.get();
}

// Builds the tree the rest relies on: the window holds frame_, and frame_ holds the pending-leave
// bar, contentView_ with the current screen, the drop placeholder and, later, the dialogs. Dialogs
// and the placeholder are siblings of contentView_, not children. That lets contentView_ be
// disabled under a dialog without disabling the dialog, and lets its geometry be copied to them
// unchanged.
void VLMainWindowController::buildWindow() {
    window_ = std::make_unique<VLWindow>();
    window_->setWindowTitle(
        QStringLiteral("%1 %2").arg(delegate_->applicationDisplayName(), delegate_->applicationVersionString()));
    window_->setWindowIcon(shellimages::applicationIcon());
    window_->setMinimumSize(900, 640);
    // Space previews what the shown screen has selected, when it can.
    window_->setCurrentQuickLookProvider(
        [this]() -> VLQuickLookProtocol* { return dynamic_cast<VLQuickLookProtocol*>(currentViewController_.data()); });
    window_->resize(1024, 720);

    frame_ = new QWidget(window_.get());
    frame_->setObjectName(QStringLiteral("windowFrame"));
    frame_->setAutoFillBackground(true);
    QPalette frameLook = frame_->palette();
    frameLook.setColor(QPalette::Window, color::vl_windowBackgroundColor());
    frame_->setPalette(frameLook);
    auto* frameLayout = new QVBoxLayout(frame_);
    frameLayout->setContentsMargins(16, 16, 16, 16);

    // A Quit or Sign Out waiting for the uploads says so here, above
    // whatever screen shows.
    pendingLeaveView_ = new QWidget(frame_);
    pendingLeaveView_->setObjectName(QStringLiteral("pendingLeave"));
    auto* pendingLayout = new QHBoxLayout(pendingLeaveView_);
    pendingLayout->setContentsMargins(0, 0, 0, 12);
    pendingLeaveLabel_ = new QLabel(pendingLeaveView_);
    // Plain text, so that characters which look like markup in the message are shown as they are
    // and not interpreted.
    pendingLeaveLabel_->setTextFormat(Qt::PlainText);
    pendingLeaveLabel_->setWordWrap(true);
    pendingLeaveLabel_->setFont(font::vl_boldFontWithSize(14));
    pendingLayout->addWidget(pendingLeaveLabel_, 1);
    pendingLeaveButton_ = new VLButton(pendingLeaveView_);
    pendingLeaveButton_->setVl_type(VLButtonTypeOutlined);
    pendingLeaveButton_->setButtonDidClickHandler([this] {
        // A copy is called, not the member: the handler may lead to hidePendingLeave(), which
        // clears leaveNow_ and would destroy the function while it runs. The test covers a press
        // after it was cleared.
        if (auto leaveNow = leaveNow_) leaveNow();
    });
    pendingLayout->addWidget(pendingLeaveButton_);
    pendingLeaveView_->hide();
    frameLayout->addWidget(pendingLeaveView_);

    contentView_ = new QWidget(frame_);
    contentView_->setObjectName(QStringLiteral("contentView"));
    const QColor border = color::vl_contentViewBorderColor();
    // The selector names this one widget, so the border and background are not passed on to the
    // widgets of the screens placed inside it.
    contentView_->setStyleSheet(QStringLiteral("#contentView { background: %1; border: 1px solid rgba(%2,%3,%4,%5); }")
                                    .arg(color::vl_contentViewBackgroundColor().name())
                                    .arg(border.red())
                                    .arg(border.green())
                                    .arg(border.blue())
                                    .arg(border.alphaF()));
    contentView_->setAttribute(Qt::WA_StyledBackground, true);
    auto* contentLayout = new QVBoxLayout(contentView_);
    // One pixel on each side keeps the screen from painting over the one-pixel border of the style
    // sheet above.
    contentLayout->setContentsMargins(1, 1, 1, 1);
    frameLayout->addWidget(contentView_);

    // Kept out of the layout on purpose: it has to lie over contentView_, so its place is set by
    // hand in fitModal() and setDragAndDropInProgress().
    auto* placeholder = new QLabel(QStringLiteral("Drop files here to add them to the list"), frame_);
    placeholder->setTextFormat(Qt::PlainText);
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setFont(font::vl_boldFontWithSize(18));
    placeholder->setStyleSheet(QStringLiteral("background: rgba(255,255,255,230); color: %1; border: 2px dashed %1;")
                                   .arg(color::vl_blueFocusColor().name()));
    placeholder->hide();
    dragAndDropPlaceholderView_ = placeholder;

    window_->setCentralWidget(frame_);
    window_->setAcceptDrops(true);
    // The filter on the window sees activation, closing and drags; the one on contentView_ sees
    // its moves and resizes, which also come when the pending-leave bar appears above it, not just
    // when the window changes size.
    window_->installEventFilter(this);
    contentView_->installEventFilter(this);
}

// Builds the menus from left to right, as addMenu() appends. Sign Out starts disabled and follows
// the sign-in and sign-out notifications, so it does not depend on which screen is shown.
void VLMainWindowController::buildMenus() {
    QMenuBar* bar = window_->menuBar();
    appMenu_ = bar->addMenu(QStringLiteral("&Vellora"));
    appMenu_->addAction(QStringLiteral("About Vellora"), this, [this] { presentAboutModal(); });
    QAction* signOut = appMenu_->addAction(QStringLiteral("Sign Out"), this, [this] {
        // The menu shortcut can arrive while a dialog is up. It is ignored then, or the sign-out
        // question would wait in the queue behind a dialog that has nothing to do with it.
        if (!currentModal_) askToSignOut();
    });
    signOut->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    signOut->setEnabled(false);
    appMenu_->addSeparator();
    QAction* quit = appMenu_->addAction(QStringLiteral("Quit Vellora"), this, [this] { delegate_->requestQuit(); });
    quit->setShortcut(QKeySequence::Quit);
    // With the application as its context the Quit shortcut also works while another window of the
    // app, such as a pop-over, is the active one.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    window_->addAction(quit);

    auto& center = NotificationCenter::defaultCenter();
    observerTokens_[2] = center.addObserver(QString::fromLatin1(VLUserDidLoginNotification), signOut,
                                            [signOut](const Notification&) { signOut->setEnabled(true); });
    center.addObserver(QString::fromLatin1(VLUserDidLogoutNotification), signOut,
                       [signOut](const Notification&) { signOut->setEnabled(false); });

    // Called between the two other menus so that File stands before Help in the bar.
    buildFileMenu();

    helpMenu_ = bar->addMenu(QStringLiteral("&Help"));
    auto* searchAction = new QWidgetAction(helpMenu_);
    // Made without a parent: the QWidgetAction takes ownership of it in setDefaultWidget().
    helpSearchField_ = new QLineEdit;
    helpSearchField_->setPlaceholderText(QStringLiteral("Search Help"));
    helpSearchField_->setClearButtonEnabled(true);
    helpSearchField_->setMinimumWidth(240);
    searchAction->setDefaultWidget(helpSearchField_);
    helpMenu_->addAction(searchAction);
    // One menu item serves each search. It stays hidden while the field is empty and has its text
    // rewritten at each key press, so no items are added or removed while the menu is open.
    QAction* searchItem = helpMenu_->addAction(QString());
    searchItem->setVisible(false);
    connect(helpSearchField_, &QLineEdit::textChanged, this, [searchItem](const QString& text) {
        // The one result of a search is the text itself.
        searchItem->setText(QStringLiteral("Search for '%1' on Vellora").arg(text));
        searchItem->setVisible(!text.isEmpty());
    });
    // Shared by the result item and by Return in the field. Return triggers no menu action, so the
    // menu would stay open unless it is closed here; the text is read before that. Return in an
    // empty field asks for help with an empty text, as the Vellora Help item does.
    auto search = [this] {
        const QString text = helpSearchField_->text();
        helpMenu_->close();
        delegate_->openHelpForItem(text);
    };
    connect(searchItem, &QAction::triggered, this, search);
    connect(helpSearchField_, &QLineEdit::returnPressed, this, search);
    helpMenu_->addSeparator();
    helpMenu_->addAction(QStringLiteral("Vellora Help"), this, [this] { delegate_->openHelpForItem(QString()); });
    // Puts the keyboard in the search field at each opening, so that typing searches at once
    // instead of moving through the menu items.
    connect(helpMenu_, &QMenu::aboutToShow, this, [this] { helpSearchField_->setFocus(); });
}

// Fills the File menu with commands that act on the workspace's files list. The actions hold no
// list: each looks up the current screen when it is triggered, so the menu is built once and stays
// valid through the screen switches.
void VLMainWindowController::buildFileMenu() {
    fileMenu_ = window_->menuBar()->addMenu(QStringLiteral("&File"));
    // Each runs on the files list, and only while it shows with no dialog
    // over it (a shortcut reaches a menu whatever the screen).
    auto onList = [this](std::function<void(VLFilesListViewController*)> command) {
        // Both tests are made at the moment of the trigger. updateFileMenu() disables the actions
        // when another screen comes, but it does not run when a dialog opens, so the test of
        // currentModal_ is what keeps a shortcut from acting under a dialog.
        return [this, command] {
            auto* list = qobject_cast<VLFilesListViewController*>(currentViewController_.data());
            if (list && !currentModal_) command(list);
        };
    };
    // Gives the action back so that the drive and launch-at-login entries can be kept and
    // retitled. An empty key sequence means an entry without a shortcut.
    auto add = [this](const QString& text, const QKeySequence& shortcut, std::function<void()> command) {
        QAction* action = fileMenu_->addAction(text, this, std::move(command));
        if (!shortcut.isEmpty()) action->setShortcut(shortcut);
        return action;
    };
    // The numbers passed from here on, 0 to 2 for performOpenMenuRow() and 0, 2 and 4 for
    // performMainMenuItem(), are positions that the list screen defines. They must change together
    // with it, and 2 and 4 are also used for the titles in updateFileMenu().
    add(QStringLiteral("Add Files\u2026"), QKeySequence::Open,
        onList([](VLFilesListViewController* list) { list->performOpenMenuRow(0); }));
    add(QStringLiteral("Add Folder\u2026"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O),
        onList([](VLFilesListViewController* list) { list->performOpenMenuRow(1); }));
    add(QStringLiteral("Bulk Upload\u2026"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B),
        onList([](VLFilesListViewController* list) { list->performOpenMenuRow(2); }));
    fileMenu_->addSeparator();
    add(QStringLiteral("Upload"), QKeySequence(Qt::CTRL | Qt::Key_U), onList([](VLFilesListViewController* list) {
            // As the button: only while it offers it (files are ready).
            VLButton* button = list->uploadFilesButton();
            if (button->isEnabled() && button->isVisibleTo(list)) list->uploadFilesButtonDidClick();
        }));
    add(QStringLiteral("Discard the Upload\u2026"), QKeySequence(Qt::CTRL | Qt::Key_Delete),
        onList([](VLFilesListViewController* list) {
            // Asks the button itself whether the command makes sense now, so the rule lives in one
            // place. isVisibleTo(list) tells whether the button is hidden within the list,
            // whatever the state of the window around it.
            VLButton* button = list->cancelButton();
            if (button->isEnabled() && button->isVisibleTo(list)) list->discardUploadFiles();
        }));
    fileMenu_->addSeparator();
    add(QStringLiteral("Upload History"), QKeySequence(Qt::CTRL | Qt::Key_H),
        onList([this](VLFilesListViewController*) { presentUploadHistoryViewController(); }));
    add(QStringLiteral("Refresh Server Data"), QKeySequence::Refresh,
        onList([](VLFilesListViewController* list) { list->performMainMenuItem(0); }));
    driveAction_ = add(QStringLiteral("Connect Vellora Drive"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D),
                       onList([](VLFilesListViewController* list) { list->performMainMenuItem(2); }));
    launchAtLoginAction_ = add(QStringLiteral("Enable Launch at Login"), QKeySequence(),
                               onList([](VLFilesListViewController* list) { list->performMainMenuItem(4); }));
    // The titles can change while the list stays on screen, for example when the drive connects,
    // so they are read again each time the menu opens. The call below sets the first state: no
    // screen yet, hence all disabled.
    connect(fileMenu_, &QMenu::aboutToShow, this, [this] { updateFileMenu(); });
    updateFileMenu();
}

// A disabled action does not answer to its shortcut either, so this also switches off the keys on
// other screens. Without a list the two changing titles stay as they were last read, since there
// is no one to ask.
void VLMainWindowController::updateFileMenu() {
    if (!fileMenu_) return;
    auto* list = qobject_cast<VLFilesListViewController*>(currentViewController_.data());
    for (QAction* action : fileMenu_->actions()) action->setEnabled(list != nullptr);
    if (!list) return;
    driveAction_->setText(list->mainMenuTitleForItem(2));
    launchAtLoginAction_->setText(list->mainMenuTitleForItem(4));
}

void VLMainWindowController::setup() {
    // The upload engine works on the app's store from now on.
    VLFileUploadService::sharedFileUploadService();
}

// A minimised window counts as not shown: a dialog that comes meanwhile waits in the queue and is
// presented by showWindow().
bool VLMainWindowController::windowIsShown() const {
    return window_->isVisible() && !window_->isMinimized();
}

void VLMainWindowController::showWindow() {
    if (window_->isMinimized()) window_->showNormal();
    window_->show();
    // Shown means ready for typing: the window asks for the keyboard (on a
    // desktop without a window manager nothing else would give it).
    window_->activateWindow();
    // Dialogs that came while the window was hidden start here. When one is already up there is
    // nothing to start, as its dismissal brings the next.
    if (!currentModal_) presentNextQueued();
}

// Brings the window to the front and puts the keyboard where work goes on: in the dialog when
// there is one, since the screen under it is disabled, else in the screen's first input.
void VLMainWindowController::raiseWindow() {
    window_->raise();
    window_->activateWindow();
    if (currentModal_) {
        currentModal_->takeFocus();
    } else if (currentViewController_ && initialFocusOf(currentViewController_)) {
        initialFocusOf(currentViewController_)->setFocus(Qt::ActiveWindowFocusReason);
    }
}

// ---- Screens ----

void VLMainWindowController::presentViewController(QWidget* viewController) {
    // Takes over the screen it is given and releases the old one. Giving it the screen already
    // shown must change nothing, or that screen would be hidden and deleted and then used again.
    // Null is allowed and leaves the content area empty.
    if (viewController && viewController == currentViewController_) return;
    if (currentViewController_) {
        QWidget* old = currentViewController_;
        // Hidden and detached at once, so that the old screen no longer takes room in the layout
        // when the new one is added, although its deletion comes later.
        old->hide();
        old->setParent(nullptr);
        // Released on a later turn: the old screen may be the one calling.
        old->deleteLater();
    }
    currentViewController_ = viewController;
    // One line per screen switch: what the app shows, for logs and the
    // program's own tests.
    qInfo("vellora: showing %s", viewController && !viewController->objectName().isEmpty()
                                     ? qPrintable(viewController->objectName())
                                     : "nothing");
    // Done before the return for an empty screen, so that the File menu is disabled then too.
    updateFileMenu();
    if (!viewController) return;
    viewController->setParent(contentView_);
    contentView_->layout()->addWidget(viewController);
    viewController->show();
    // The screen's own first input takes the keyboard (now, or when the
    // window becomes active).
    if (!currentModal_ && initialFocusOf(viewController))
        initialFocusOf(viewController)->setFocus(Qt::OtherFocusReason);
}

void VLMainWindowController::presentEmptyViewController() {
    presentViewController(nullptr);
}

void VLMainWindowController::presentLoginViewController() {
    // The interval is reset each time the login screen comes, whichever way the session ended, and
    // the next sign-in sets its own.
    delegate_->setAutologoutInterval(0);
    presentViewController(new VLLoginViewController(delegate_));
}

bool VLMainWindowController::isShowingLoginScreen() const {
    return qobject_cast<VLLoginViewController*>(currentViewController_.data()) != nullptr;
}

// The files list can be the workspace's own class or another widget that implements
// FilesListScreen; the latter is found by dynamic_cast, as it is reached through a second base.
// The two casts must match those of isShowingFilesList(). The answer false tells the caller that
// no list was there to refresh, and both casts give null for an empty window.
bool VLMainWindowController::refreshShownFilesList() {
    if (auto* list = qobject_cast<VLFilesListViewController*>(currentViewController_.data())) {
        list->refreshServerData();
        return true;
    }
    if (auto* screen = dynamic_cast<FilesListScreen*>(currentViewController_.data())) {
        screen->refreshServerData();
        return true;
    }
    return false;
}

bool VLMainWindowController::isShowingFilesList() const {
    return dynamic_cast<FilesListScreen*>(currentViewController_.data()) != nullptr ||
           qobject_cast<VLFilesListViewController*>(currentViewController_.data()) != nullptr;
}

// What the workspace screens may ask of this window. Each function holds the
// window weakly: a screen may outlive a switch by a turn of the event loop.
namespace {

void openInBrowser(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

// Builds the table of dialog calls handed to a screen. A call made after the window has gone is
// dropped, and a completion passed with it is then not called, so a screen must not count on an
// answer to do its own cleaning up.
WorkspaceDialogs dialogsOf(VLMainWindowController* window) {
    QPointer<VLMainWindowController> self(window);
    WorkspaceDialogs dialogs;
    dialogs.presentModalError = [self](const Error& error) {
        if (self) self->presentModalError(error);
    };
    dialogs.presentModalErrorThen = [self](const Error& error, std::function<void()> dismissed) {
        if (self) self->presentModalError(error, std::move(dismissed));
    };
    dialogs.presentModalMessage = [self](const QString& text, const QString& title) {
        if (self) self->presentModalMessage(text, title);
    };
    dialogs.presentModalConfirmation = [self](const QString& text, const QString& title, const QString& cancelTitle,
                                              const QString& confirmTitle, std::function<void(bool)> completion) {
        if (self) self->presentModalConfirmation(text, title, cancelTitle, confirmTitle, std::move(completion));
    };
    dialogs.presentModalConfirmationCancelByDefault = [self](const QString& text, const QString& title,
                                                             const QString& cancelTitle, const QString& confirmTitle,
                                                             std::function<void(bool)> completion) {
        if (self)
            self->presentModalConfirmationCancelByDefault(text, title, cancelTitle, confirmTitle,
                                                          std::move(completion));
    };
    dialogs.presentModalConfirmationAttributedString = [self](const QString& html, const QString& title,
                                                              const QString& cancelTitle, const QString& confirmTitle,
                                                              std::function<void(bool)> completion) {
        if (self)
            self->presentModalConfirmationAttributedString(html, title, cancelTitle, confirmTitle,
                                                           std::move(completion));
    };
    return dialogs;
}

WorkspaceNavigation navigationOf(VLMainWindowController* window, AppDelegate* delegate) {
    QPointer<VLMainWindowController> self(window);
    WorkspaceNavigation navigation;
    // Turns a member function of the window into a guarded call that takes no arguments. data() is
    // needed because QPointer has no operator for calling through a pointer to member.
    auto on = [self](void (VLMainWindowController::*call)()) {
        return [self, call] {
            if (self) (self.data()->*call)();
        };
    };
    navigation.presentUploadHistoryViewController = on(&VLMainWindowController::presentUploadHistoryViewController);
    navigation.presentFilesListViewController = on(&VLMainWindowController::presentFilesListViewController);
    navigation.presentBulkUploadViewController = on(&VLMainWindowController::presentBulkUploadViewController);
    navigation.presentAboutModal = on(&VLMainWindowController::presentAboutModal);
    // Goes to the question, not straight to endSession(), so that a sign-out from a screen treats
    // uploads still going as the menu does. The delegate used in the entries below is held by a
    // plain pointer and has to outlive the screens.
    navigation.logout = on(&VLMainWindowController::askToSignOut);
    navigation.terminate = [delegate] { delegate->requestQuit(); };
    navigation.openURL = openInBrowser;
    navigation.activateApplication = [delegate] { delegate->activateApplication(); };
    navigation.takePendingOpenFiles = [delegate] { return delegate->takePendingOpenFiles(); };
    return navigation;
}

}  // namespace

// Makes the files list and wires it to the controller of its right-hand side. The two call each
// other: the list reports its selection to the panes, and the panes drive the list's footer. Each
// holds the other through a QPointer, so neither call needs the other side to be alive. The list
// comes back unshown and without a parent, for the caller to place.
QWidget* VLMainWindowController::makeWorkspaceFilesList() {
    auto* controller = delegate_->persistenceController();
    auto* list = new VLFilesListViewController(controller, VLFileUploadService::sharedFileUploadService(),
                                               dialogsOf(this), navigationOf(this, delegate_));

    // The right-hand side: the upload form and its pickers, with the list's
    // footer as their submit bar.
    QPointer<VLFilesListViewController> listRef(list);
    DetailPanesFooter footer;
    footer.showSubmitChangesControls = [listRef](const QString& title) {
        if (listRef) listRef->showSubmitChangesControls(title);
    };
    footer.showFileUploadsControls = [listRef] {
        if (listRef) listRef->showFileUploadsControls();
    };
    footer.setSubmitChangesDidClickHandler = [listRef](std::function<void()> handler) {
        if (listRef) listRef->setSubmitChangesDidClickHandler(std::move(handler));
    };
    footer.setCancelChangesDidClickHandler = [listRef](std::function<void()> handler) {
        if (listRef) listRef->setCancelChangesDidClickHandler(std::move(handler));
    };
    footer.setDetailsTakeListRoom = [listRef](bool takes) {
        if (listRef) listRef->setDetailsTakeListRoom(takes);
    };
    footer.setEscapeCancelsChanges = [listRef](bool cancels) {
        if (listRef) listRef->setEscapeCancelsChanges(cancels);
    };
    QPointer<VLMainWindowController> self(this);
    DetailPanesEnvironment environment;
    environment.dialogs = dialogsOf(this);
    environment.openURL = openInBrowser;
    // Takes ownership of the content: it goes into a dialog, or is deleted when the window is
    // gone, as no one else would free it. The close handler is installed as given, with no
    // dismissal added, unlike those of messages and confirmations; dismissModalWindow below is the
    // call that takes the dialog away.
    environment.presentModalWindow = [self](QWidget* content, const QString& title, std::function<void()> close) {
        if (!self) {
            delete content;
            return;
        }
        auto* dialog = new VLModalWindowController(content);
        dialog->setModalTitle(title);
        dialog->setCloseButtonDidClickHandler(std::move(close));
        self->presentModalWindowController(dialog);
    };
    environment.dismissModalWindow = [self] {
        if (self) self->dismissModalWindowController();
    };
    auto* panes = new VLDetailPanesController(controller, list->fileUploadDetailsView(), std::move(footer),
                                              std::move(environment), list);
    // Called to make a signature screen for one upload. The pane hands out functions instead of
    // the screen's class, and each checks that the screen still lives: once it has gone, validate
    // answers false and signatureRequest null, so changes cannot be submitted from a closed pane.
    panes->setSignatureRequestPaneMaker([controller, self](FileUpload* upload) {
        auto* screen = new VLSignatureRequestViewController(controller);
        // Installed before the upload is set, so that a way to tell errors is in place from the
        // screen's first use of the record.
        screen->setPresentModalError([self](const Error& error) {
            if (self) self->presentModalError(error);
        });
        screen->setFileUpload(upload);
        QPointer<VLSignatureRequestViewController> screenRef(screen);
        SignatureRequestPane pane;
        pane.view = screen;
        pane.validate = [screenRef] { return screenRef && screenRef->validate(); };
        pane.signatureRequest = [screenRef]() -> SignatureRequest* {
            return screenRef ? screenRef->signatureRequest() : nullptr;
        };
        pane.setBackButtonDidClickHandler = [screenRef](std::function<void()> handler) {
            if (screenRef) screenRef->setBackButtonDidClickHandler(std::move(handler));
        };
        return pane;
    });
    QPointer<VLDetailPanesController> panesRef(panes);
    // Connected last, when the panes have their footer, environment and signature maker, so that a
    // selection finds them ready.
    list->setSelectionDidChangeHandler([panesRef](FileUpload* upload) {
        if (panesRef) panesRef->reloadFileUploadViewForFileUpload(upload);
    });
    return list;
}

void VLMainWindowController::presentUploadHistoryViewController() {
    presentViewController(new VLUploadHistoryViewController(delegate_->persistenceController(),
                                                            VLFileUploadService::sharedFileUploadService(),
                                                            navigationOf(this, delegate_)));
}

void VLMainWindowController::presentFilesListViewController() {
    // A files list already on screen is kept with its state. Making a new one would replace it, as
    // presentViewController() compares the widgets and not their kind.
    if (isShowingFilesList()) return;
    presentViewController(FilesListScreen::make());
}

void VLMainWindowController::presentBulkUploadViewController() {
    // Asking for this screen while it shows must not replace it: the new screen would start afresh
    // and the old one, with what was chosen in it, would be deleted.
    if (qobject_cast<VLBulkUploadViewController*>(currentViewController_.data())) return;
    QPointer<VLMainWindowController> self(this);
    VLBulkUploadViewController::Navigation navigation;
    navigation.presentFilesListViewController = [self] {
        if (self) self->presentFilesListViewController();
    };
    // The report is a reference valid for this call, so what the next screen needs is copied into
    // it here. Showing that screen also releases the bulk screen which is calling, on a later
    // turn.
    navigation.presentBulkUploadReportViewController = [self](const bulk::Report& report) {
        if (!self) return;
        auto* screen = new VLBulkUploadReportViewController(
            [self](const QString& error) {
                if (self) self->presentModalErrorMessage(error);
            },
            [self] {
                if (self) self->presentFilesListViewController();
            });
        // Filled in before it shows, so that the keyboard starts on its
        // first control as it will be (Download Report shows with a report).
        screen->setFilesCount(report.filesCount);
        screen->setClientsCount(report.clientsCount);
        screen->setSkippedFilesCount(report.skippedFilesCount);
        screen->setCsvReportString(report.csvReportString);
        self->presentViewController(screen);
    };
    navigation.deliverNotification = [self](const QString& title, const QString& text) {
        if (self) self->deliverNotification(title, text);
    };
    navigation.openURL = openInBrowser;
    auto* screen = new VLBulkUploadViewController(delegate_->persistenceController(),
                                                  VLFileUploadService::sharedFileUploadService(), dialogsOf(this),
                                                  std::move(navigation));
    presentViewController(screen);
    // Called by hand, and after presentViewController(), so that the screen is already in the
    // window and any dialog it asks for lies over it.
    screen->viewDidAppear();
}

// The close button and the OK button of the content share one handler. The dialog owns neither
// decision: it stays until dismissModalWindowController() is called.
void VLMainWindowController::presentAboutModal() {
    auto* about = new VLAboutViewController(delegate_);
    auto* dialog = new VLModalWindowController(about);
    dialog->setModalTitle(QStringLiteral("About Vellora"));
    QPointer<VLMainWindowController> self(this);
    auto dismiss = [self] {
        if (self) self->dismissModalWindowController();
    };
    dialog->setCloseButtonDidClickHandler(dismiss);
    about->setOkHandler(dismiss);
    presentModalWindowController(dialog);
}

// ---- Dialogs ----

void VLMainWindowController::presentModalError(const Error& error, std::function<void()> dismissed) {
    // A request refused because the session ended tells of that end, and the
    // end is told once: the requests of a screen refused together, and the
    // session's own end, say "Session expired" in one dialog.
    const QString expired = QString::fromLatin1(VLSessionExpiredErrorMessage);
    // Three cases in this order: the end of the session, a note with its own title, then a plain
    // error. An error marked as the session's end has its own wording replaced, and that is what
    // lets the duplicates be recognised by their text.
    const bool sessionEnded = error.userInfo().value(QString::fromLatin1(VLSessionEndedUserInfoKey)).toBool();
    const QString text = sessionEnded ? expired : error.localizedDescription();
    // When the same news is already shown or waiting, no second dialog is made, but the dismissed
    // handler still runs, at once, so that a caller which continues from it is not left waiting.
    if (text == expired && isShowingOrQueuingErrorText(text)) {
        if (dismissed) dismissed();
        return;
    }
    // A note (nothing failed) comes under its own title, as information.
    const QString noteTitle = error.userInfo().value(QString::fromLatin1(VLNoteTitleUserInfoKey)).toString();
    if (!noteTitle.isEmpty()) {
        presentMessage(text, noteTitle, true, std::move(dismissed));
        return;
    }
    // The domain changes the title alone; the text and the handling are those of other errors.
    const bool forbidden = error.domain() == VLActionForbiddenErrorDomain();
    presentModalMessage(text, forbidden ? QStringLiteral("Action Forbidden") : QStringLiteral("Error"),
                        std::move(dismissed));
}

// Compares both title and text, so the same sentence under another title does not count. Empty
// places in the queue, left by dialogs deleted meanwhile, count as no match.
bool VLMainWindowController::isShowingOrQueuingErrorText(const QString& text) const {
    auto says = [&text](const VLModalWindowController* dialog) {
        return dialog && dialog->modalTitle() == QStringLiteral("Error") && dialog->modalText() == text;
    };
    return says(currentModal_) || std::any_of(queue_.begin(), queue_.end(), [&](const auto& d) { return says(d); });
}

void VLMainWindowController::presentModalErrorMessage(const QString& text) {
    presentModalMessage(text, QStringLiteral("Error"));
}

void VLMainWindowController::presentModalMessage(const QString& text, const QString& title,
                                                 std::function<void()> dismissed) {
    presentMessage(text, title, false, std::move(dismissed));
}

// Builds a dialog with a single button, where closing and confirming mean the same. The dismissed
// handler runs at most once, whichever of the two is used.
void VLMainWindowController::presentMessage(const QString& text, const QString& title, bool information,
                                            std::function<void()> dismissed) {
    auto* dialog = new VLModalWindowController;
    dialog->setModalTitle(title);
    dialog->setShowsInformationIcon(information);
    dialog->setModalText(text);
    dialog->setShouldHideCancelButton(true);
    dialog->setConfirmButtonTitle(QStringLiteral("OK, GOT IT"));
    QPointer<VLMainWindowController> self(this);
    // Shared, because the handler below is copied into both buttons: emptying the slot in one copy
    // has to be seen by the other.
    auto once = std::make_shared<std::function<void()>>(std::move(dismissed));
    auto dismiss = [self, once] {
        if (self) self->dismissModalWindowController();
        // After the dialog has gone and the keyboard is back in the screen,
        // so that what this brings back takes it from there.
        const std::function<void()> then = std::move(*once);
        *once = nullptr;
        if (then) then();
    };
    dialog->setCloseButtonDidClickHandler(dismiss);
    dialog->setConfirmButtonDidClickHandler(dismiss);
    presentModalWindowController(dialog);
}

namespace {

// Installs the confirmation's handlers: dismiss first, then the completion,
// exactly once.
void installConfirmation(VLModalWindowController* dialog, QPointer<VLMainWindowController> self,
                         std::function<void(bool)> completion) {
    // An emptied slot marks the dialog as answered, so a second press returns before it could
    // dismiss the dialog that has come up next. For the same reason the completion given here must
    // not be empty.
    auto once = std::make_shared<std::function<void(bool)>>(std::move(completion));
    auto answer = [self, once](bool confirmed) {
        auto completion = std::move(*once);
        *once = nullptr;
        if (!completion) return;
        // The dialog goes first. A completion that opens another dialog would otherwise find this
        // one still current, be put in the queue, and leave the dismissal to come after it.
        if (self) self->dismissModalWindowController();
        completion(confirmed);
    };
    dialog->setCloseButtonDidClickHandler([answer] { answer(false); });
    dialog->setCancelButtonDidClickHandler([answer] { answer(false); });
    dialog->setConfirmButtonDidClickHandler([answer] { answer(true); });
}

}  // namespace

// The shorter forms add default titles and end in presentConfirmation(). The dialog they return
// belongs to the window and is deleted soon after it is dismissed, so a caller may set it up
// further, for example with markAsSessionDialog(), but should keep it in a QPointer if at all.
VLModalWindowController* VLMainWindowController::presentModalConfirmation(const QString& text,
                                                                          std::function<void(bool)> completion) {
    return presentModalConfirmation(text, QStringLiteral("Confirmation"), std::move(completion));
}

VLModalWindowController* VLMainWindowController::presentModalConfirmation(const QString& text, const QString& title,
                                                                          std::function<void(bool)> completion) {
    return presentModalConfirmation(text, title, QStringLiteral("CANCEL"), QStringLiteral("YES, I'M SURE"),
                                    std::move(completion));
}

VLModalWindowController* VLMainWindowController::presentModalConfirmation(const QString& text, const QString& title,
                                                                          const QString& cancelTitle,
                                                                          const QString& confirmTitle,
                                                                          std::function<void(bool)> completion) {
    return presentConfirmation(text, title, cancelTitle, confirmTitle, false, std::move(completion));
}

// For questions where an unthinking Return should not go ahead: it differs from the plain
// confirmation in that Cancel is the default button.
VLModalWindowController* VLMainWindowController::presentModalConfirmationCancelByDefault(
    const QString& text, const QString& title, const QString& cancelTitle, const QString& confirmTitle,
    std::function<void(bool)> completion) {
    return presentConfirmation(text, title, cancelTitle, confirmTitle, true, std::move(completion));
}

VLModalWindowController* VLMainWindowController::presentConfirmation(const QString& text, const QString& title,
                                                                     const QString& cancelTitle,
                                                                     const QString& confirmTitle, bool cancelIsDefault,
                                                                     std::function<void(bool)> completion) {
    auto* dialog = new VLModalWindowController;
    dialog->setModalTitle(title);
    dialog->setModalText(text);
    dialog->setCancelButtonTitle(cancelTitle);
    dialog->setConfirmButtonTitle(confirmTitle);
    if (cancelIsDefault) dialog->setCancelIsDefault(true);
    // The handlers are in place before the dialog is presented, as it may be shown and answered
    // from then on. Cancel and close both give the completion false.
    installConfirmation(dialog, this, std::move(completion));
    presentModalWindowController(dialog);
    return dialog;
}

// The same question with text given as HTML, so that it can hold links. Following a link goes
// through the delegate and leaves the dialog open and unanswered; the delegate is held weakly
// here.
VLModalWindowController* VLMainWindowController::presentModalConfirmationAttributedString(
    const QString& html, const QString& title, const QString& cancelTitle, const QString& confirmTitle,
    std::function<void(bool)> completion) {
    auto* dialog = new VLModalWindowController;
    dialog->setModalTitle(title);
    dialog->setModalAttributedText(html);
    dialog->setCancelButtonTitle(cancelTitle);
    dialog->setConfirmButtonTitle(confirmTitle);
    QPointer<AppDelegate> delegate(delegate_);
    dialog->setLinkActivatedHandler([delegate](const QString& link) {
        if (delegate) delegate->openUrl(QUrl(link));
    });
    installConfirmation(dialog, this, std::move(completion));
    presentModalWindowController(dialog);
    return dialog;
}

namespace {

// Closes every pop-over on screen. They are windows of their own over the
// main window, so a dialog of the window would show under them.
void closeOpenPopovers() {
    // The pop-overs are gathered before the first is closed, and held weakly, since closing one
    // can delete others that a plain pointer would still point to.
    QList<QPointer<INPopoverWindow>> open;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* popover = qobject_cast<INPopoverWindow*>(window); popover && popover->isVisible())
            open.append(popover);
    // One opened from another may have closed with it: guarded.
    for (const QPointer<INPopoverWindow>& popover : open)
        if (popover && popover->controller()) popover->controller()->forceClosePopover();
}

}  // namespace

WorkspaceDialogs VLMainWindowController::workspaceDialogs() {
    return dialogsOf(this);
}

// Takes over the dialog and shows it, or queues it when another is up or the window is not shown.
// With A on screen, B and C that arrive wait; dismissing A shows B and leaves C waiting. Null is
// ignored.
void VLMainWindowController::presentModalWindowController(VLModalWindowController* dialog) {
    if (!dialog) return;
    dialog->hide();
    // Made a child of frame_ even when it is going to wait, so that it has an owner from the start
    // and does not open as a window of its own.
    dialog->setParent(frame_);
    if (currentModal_ || !windowIsShown()) {
        queue_.emplace_back(dialog);
        return;
    }
    // The first of a run of dialogs notes where the keyboard was (a control
    // of the screen that can take it); the next ones keep that note.
    if (QWidget* focused = window_->focusWidget(); canTakeKeyboardBack(focused)) keyboardBeforeModal_ = focused;
    // Set before the pop-overs are closed and the screen is disabled: if either step leads to
    // another dialog, that one sees this one as current and queues instead of covering it.
    currentModal_ = dialog;
    // A dialog is always above the pop-overs: an error that comes while a
    // chooser is open is read at once, not hidden under the chooser.
    closeOpenPopovers();
    // Nothing under the cover takes the keyboard while it is shown.
    contentView_->setEnabled(false);
    // Placed before it is shown, so that it does not appear for a moment at another size.
    fitModal();
    dialog->show();
    dialog->raise();
    dialog->takeFocus();
}

// Ends the shown dialog, then either shows the next one or gives the keyboard back to the screen.
// Without a dialog it does nothing, so handlers may call it freely.
void VLMainWindowController::dismissModalWindowController() {
    if (!currentModal_) return;
    VLModalWindowController* shown = currentModal_;
    // Cleared first, since presentNextQueued() presents nothing while a dialog is current. The
    // dialog is deleted on a later turn, because this call usually comes from the handler of one
    // of its own buttons.
    currentModal_ = nullptr;
    shown->hide();
    shown->deleteLater();
    // Enabled before the focus is moved, as a disabled control cannot take the keyboard. If a next
    // dialog comes up, it disables the content again.
    contentView_->setEnabled(true);
    presentNextQueued();
    // With another dialog up, the note of where the keyboard was is kept for the end of the run.
    if (currentModal_) return;
    // The keyboard goes back to the control that had it, or, when that is
    // gone (another screen, a control hidden or disabled meanwhile), to
    // where the screen starts it.
    QPointer<QWidget> before = keyboardBeforeModal_;
    keyboardBeforeModal_ = nullptr;
    if (canTakeKeyboardBack(before)) {
        before->setFocus(Qt::OtherFocusReason);
    } else if (currentViewController_ && initialFocusOf(currentViewController_)) {
        initialFocusOf(currentViewController_)->setFocus(Qt::OtherFocusReason);
    }
}

// The test of ancestry does two jobs: it refuses a control of a screen that has been replaced, and
// it refuses the buttons of a dialog, so the second dialog of a run does not overwrite the note
// with a control of the first.
bool VLMainWindowController::canTakeKeyboardBack(const QWidget* control) const {
    return control && control->isVisible() && control->isEnabled() && currentViewController_ &&
           currentViewController_->isAncestorOf(control);
}

void VLMainWindowController::presentNextQueued() {
    // A waiting dialog deleted by its owner leaves an empty place: skip it,
    // or the rest would wait for the next showing of the window.
    while (!currentModal_ && !queue_.empty()) {
        // Taken off the queue before it is presented, because presenting can append to that same
        // queue.
        VLModalWindowController* next = queue_.front().data();
        queue_.pop_front();
        if (!next) continue;
        presentModalWindowController(next);
        // Back in the queue (the window is hidden): it waits for the window.
        if (!currentModal_) return;
    }
}

namespace {
// The mark is a dynamic property, so the dialog's class need not know of sessions. A dialog
// without it gives an invalid value, which reads as false.
const char kSessionDialogProperty[] = "vellora.sessionDialog";
}  // namespace

void VLMainWindowController::markAsSessionDialog(VLModalWindowController* dialog) {
    if (dialog) dialog->setProperty(kSessionDialogProperty, true);
}

// Removes the dialogs that make sense just within the session now ending, and leaves the others,
// such as plain errors, to be read. The dropped ones are not answered from here: no completion is
// called for them.
void VLMainWindowController::dropSessionDialogs() {
    for (auto it = queue_.begin(); it != queue_.end();) {
        // Kept when it exists and has no mark. A place whose dialog is already deleted falls
        // through and is erased together with the marked ones.
        if (*it && !(*it)->property(kSessionDialogProperty).toBool()) {
            ++it;
            continue;
        }
        if (*it) (*it)->deleteLater();
        it = queue_.erase(it);
    }
    // The shown dialog goes last. Dismissing it brings up the next in the queue, which by now
    // holds no marked dialog.
    if (currentModal_ && currentModal_->property(kSessionDialogProperty).toBool()) dismissModalWindowController();
}

// The geometry can be copied as it stands because contentView_, the dialogs and the placeholder
// are all placed in frame_. The placeholder is kept in step even while hidden.
void VLMainWindowController::fitModal() {
    if (currentModal_) currentModal_->setGeometry(contentView_->geometry());
    dragAndDropPlaceholderView_->setGeometry(contentView_->geometry());
}

// ---- The end of a session ----

bool VLMainWindowController::isSignedIn() const {
    // Asks the store each time instead of keeping a flag, so the answer follows the records when
    // they are cleared.
    return VLUserService::currentlyLoggedInUserWithPersistenceController(delegate_->persistenceController()) != nullptr;
}

// Used by both ways a session ends. Files waiting to be opened are dropped even when there is no
// store, so that they do not turn up in the next user's list.
void VLMainWindowController::cancelUploadsAndDropKeptFiles() {
    // The transfers go before the store that holds their records: every
    // upload not ended, those going (UploadsGoing) and those only listed.
    if (auto* controller = delegate_->persistenceController()) {
        // The uploads are collected first and cancelled afterwards, since cancelling changes the
        // very state that the filter tests.
        const auto notEnded = managedobject::vl_partFormContext<FileUpload>(
            controller->managedObjectContext(),
            [](const FileUpload& upload) {
                return upload.status() == FileUpload::Waiting || isUploadGoing(upload, true);
            },
            {}, 0);
        auto* engine = VLFileUploadService::sharedFileUploadService();
        for (FileUpload* upload : notEnded) engine->cancelUploadFile(upload);
    }
    delegate_->dropPendingOpenFiles();
}

// The portal revokes the token when a session ends, so a drive left mounted
// could only answer errors: it goes with the session (one still mounting
// goes as soon as its mount answers), and the same firm and user's next
// sign-in mounts it again with the new token. A volume busy with open files
// is detached lazily; what was written to them and never sent is recovered
// at the next mount.
void VLMainWindowController::disconnectDriveOfEndingSession(std::function<void()> unmounted) {
    VLUserService service(delegate_->persistenceController());
    const User* user = service.currentlyLoggedInUser();
    if (!user || !service.isVelloraDriveConnectedOrConnecting()) {
        // Without a drive, connected or connecting, an older note is cleared too, so that the next
        // sign-in does not mount a drive this session did not have. The callback then runs inside
        // this call, which endSession() has to reckon with.
        SignInOffers::forgetDriveToRemount();
        if (unmounted) unmounted();
        return;
    }
    // The firm and user are noted while the user's record is still there; both callers go on to
    // end the session it belongs to.
    SignInOffers::rememberDriveToRemount(user->firmName(), user->username());
    delegate_->unmountDriveOfEndedSession(std::move(unmounted));
}

void VLMainWindowController::askToSignOut() {
    // Uploads still going are asked about first, as for Quit.
    delegate_->requestLogout();
}

// Shows the bar above the screen without blocking it. A second call replaces the text, the button
// title and the handler; the handler is kept until hidePendingLeave().
void VLMainWindowController::showPendingLeave(const QString& text, const QString& leaveNowTitle,
                                              std::function<void()> leaveNow) {
    leaveNow_ = std::move(leaveNow);
    pendingLeaveLabel_->setText(text);
    pendingLeaveButton_->setText(leaveNowTitle);
    pendingLeaveView_->show();
}

void VLMainWindowController::hidePendingLeave() {
    leaveNow_ = nullptr;
    pendingLeaveView_->hide();
}

// The sign-out proper, without a question; askToSignOut() is the way in that asks. It does nothing
// when a session is already ending or no one is signed in, so a repeated request sends no second
// sign-out.
void VLMainWindowController::endSession() {
    if (endingSession_ || !isSignedIn()) return;
    endingSession_ = true;
    cancelUploadsAndDropKeptFiles();
    // The portal ends the token with the session, and the drive still sends
    // with it what its unmount finishes (a removal waiting its moment): the
    // session ends once the drive has answered, or after
    // `kDriveUnmountWait` at most.
    QPointer<VLMainWindowController> self(this);
    // The slot is shared by the drive's answer and the timer. Whoever comes first takes the
    // function out and leaves it empty, so the other finds nothing to run: a drive that answers
    // after the wait is over does not end the session twice.
    auto sessionEnd = std::make_shared<std::function<void()>>([self] {
        if (self) self->sendSessionEnd();
    });
    auto endOnce = [sessionEnd] {
        if (auto end = std::exchange(*sessionEnd, nullptr)) end();
    };
    disconnectDriveOfEndingSession(endOnce);
    dropSessionDialogs();
    presentEmptyViewController();
    // If no drive was connected, the session end has already been sent by now and the slot is
    // empty, so no timer is started.
    if (*sessionEnd) QTimer::singleShot(delegate_->options().driveUnmountWait, this, endOnce);
}

void VLMainWindowController::sendSessionEnd() {
    // The service belongs to this controller, not to a screen: the sign-out
    // completes whatever happens to the screen that asked for it.
    logoutService_ = std::make_unique<VLUserService>(delegate_->persistenceController());
    QPointer<VLMainWindowController> self(this);
    // The login screen comes back whether or not the portal accepted the sign-out; an error is
    // just shown over it. endingSession_ is cleared last, once the login screen is up and
    // sessionExpired() can recognise it and return.
    logoutService_->logoutWithCompletion([self](const std::optional<Error>& error) {
        if (!self) return;
        VLAPIClient::setFirmName(std::nullopt);
        self->presentLoginViewController();
        if (error) self->presentModalError(*error);
        NotificationCenter::defaultCenter().post(QString::fromLatin1(VLUserDidLogoutNotification));
        self->endingSession_ = false;
        // The service is calling this very function, so it must not be deleted here. It is
        // released from the member and goes on a later turn.
        if (self->logoutService_) self->logoutService_.release()->deleteLater();
    });
}

namespace {

// What stopping a bulk run at the end of a session leaves: the run's report
// as it stands, and how many of its files reached the portal.
struct StoppedRun {
    // Left empty by noteStoppedBulkRun(); sessionExpired() fills it, and filed with it, after the
    // uploads have been cancelled.
    bulk::Report report;
    // The files the run was to send (those it left out from the start are
    // not counted), those filed, and those whose filing request was on the
    // wire.
    qint64 files = 0;
    qint64 filed = 0;
    // Kept apart from filed, as for these files it is not known whether the portal has them. They
    // are included in files.
    qint64 mayHaveArrived = 0;
};

// Gives every file of the run that the end of the session stops the reason
// the report will show, before the uploads are cancelled. The files going
// are split as every way out splits them (goingStageOf).
std::optional<StoppedRun> noteStoppedBulkRun(ManagedObjectContext* context) {
    // No value means there is no run to report: no store, no bulk folder, or no bulk upload in
    // progress. The caller then ends the session without offering a report.
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    if (!context || !root || !VLBulkUploadState::uploadingInProgress()) return std::nullopt;
    StoppedRun run;
    const VLFileUploadService* engine = VLFileUploadService::sharedFileUploadService();
    const QString refused = QString::fromLatin1(VLInvalidLoginErrorMessage);
    const QString notSent = QStringLiteral("Not uploaded: the session expired before it was sent.");
    for (FileUpload* upload : bulk::filesBelow(root)) {
        // A file ready to go whose folder could not be made as the session
        // ended failed before the engine had it: the run was to send it.
        const bool failedWithItsFolder =
            upload->status() == FileUpload::Failed && upload->uploadJobId().isEmpty() && upload->isBulkReady();
        // Files skipped from the start do not count towards the total. The exception is a file
        // that failed with its folder: it was ready and has no job id, so it would look skipped
        // although the run meant to send it.
        if (bulk::isSkippedInRun(upload) && !failedWithItsFolder) continue;
        ++run.files;
        switch (goingStageOf(*upload, engine, true)) {
            case GoingStage::InFlight:
                ++run.mayHaveArrived;
                upload->setUploadErrorString(
                    QStringLiteral("Stopped while being sent when the session expired: it may have reached the "
                                   "portal. Check the client's documents before sending it again."));
                break;
            case GoingStage::NotSent:
                upload->setUploadErrorString(notSent);
                break;
            // Finished files, and those that failed for a reason of their own, keep what they
            // have. Just the failures caused by the ending session get the new reason, recognised
            // by the refusal text or by the failed folder.
            case GoingStage::NotGoing:
                // Refused by the portal as the session ended, itself or its
                // folder.
                if (failedWithItsFolder ||
                    (upload->status() == FileUpload::Failed && upload->uploadErrorString() == refused))
                    upload->setUploadErrorString(notSent);
                break;
        }
    }
    return run;
}

}  // namespace

// Clears up after the portal has refused the token. Nothing is sent to end the session, unlike in
// endSession(). The three tests make late 401 answers harmless: at the login screen, while a
// session is ending, or with no user in the store.
void VLMainWindowController::sessionExpired() {
    if (isShowingLoginScreen() || endingSession_ || !isSignedIn()) return;
    endingSession_ = true;
    auto* controller = delegate_->persistenceController();
    // Before the records go: what the end of the session stops, in the log,
    // and a bulk run's report as it stands.
    delegate_->logStoppedUploads(QStringLiteral("session expired"));
    // The order matters: the reasons are noted while the uploads still show which stage they are
    // at, the uploads are then cancelled, and the report is built from the result before the store
    // is cleared of the records it reads.
    std::optional<StoppedRun> run = noteStoppedBulkRun(controller ? controller->managedObjectContext() : nullptr);
    cancelUploadsAndDropKeptFiles();
    if (run) {
        run->report =
            bulk::buildReport(VLBulkUploadState::bulkDirectoryRoot(), VLFileUploadService::sharedFileUploadService());
        run->filed = run->report.filesCount;
    }
    // No callback is given: there is no session end to send after the unmount, so nothing here
    // waits for the drive.
    disconnectDriveOfEndingSession();
    dropSessionDialogs();
    presentEmptyViewController();
    VLAPIClient::setFirmName(std::nullopt);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(VLUserDidLogoutNotification));

    QPointer<VLMainWindowController> self(this);
    // Holds its own copy of the run, as it can execute after this function has returned. The
    // dialogs it asks for line up: first the expiry, then an error from clearing the store, then
    // the offer of the report.
    auto finish = [self, run](const std::optional<Error>& clearError) {
        if (!self) return;
        self->presentLoginViewController();
        self->presentModalError(
            error::vl_errorWithDomain(VLNetworkErrorDomain(), QString::fromLatin1(VLSessionExpiredErrorMessage)));
        if (clearError) self->presentModalError(*clearError);
        if (run) self->offerStoppedRunReport(run->files, run->filed, run->mayHaveArrived, run->report.csvReportString);
        self->endingSession_ = false;
    };
    // Without a store there is nothing to clear, and the login screen comes at once.
    if (!controller) return finish(std::nullopt);
    controller->clearCoreDataWithCallback([self, finish](VLPersistenceController*, const std::optional<Error>& e) {
        // Left to a later turn, so that the new login screen is not built inside the store's own
        // callback.
        QTimer::singleShot(0, self, [finish, e] { finish(e); });
    });
}

// A replaceable way to choose where the report goes, empty until someone sets it; the file dialog
// is used then. The chooser is given a function to call with the path, and an empty path means
// that nothing is saved.
std::function<void(std::function<void(const QString&)>)>& VLMainWindowController::stoppedRunReportPathChooser() {
    static std::function<void(std::function<void(const QString&)>)> chooser;
    return chooser;
}

void VLMainWindowController::offerStoppedRunReport(qint64 files, qint64 filed, qint64 mayHaveArrived,
                                                   const QString& csv) {
    qInfo("vellora: the session expired during a bulk upload: %lld of %lld file(s) reached the portal, %lld may have",
          filed, files, mayHaveArrived);
    // With 5 files in the run, 2 filed and 1 on the wire, this reads "2 of 5 files reached the
    // portal. 1 more was being sent and may have reached it." With a single file the plural s is
    // left out, and with none on the wire so is the second sentence.
    QString text = QStringLiteral("The session expired during the bulk upload: %1 of %2 file%3 reached the portal.")
                       .arg(filed)
                       .arg(files)
                       .arg(files == 1 ? QString() : QStringLiteral("s"));
    if (mayHaveArrived > 0)
        text += mayHaveArrived == 1
                    ? QStringLiteral(" 1 more was being sent and may have reached it.")
                    : QStringLiteral(" %1 more were being sent and may have reached it.").arg(mayHaveArrived);
    // With no report text there is nothing to save, so the news comes as a message with one button
    // instead of a choice.
    if (csv.isEmpty()) {
        presentModalMessage(text, QStringLiteral("Bulk upload stopped"));
        return;
    }
    text += QStringLiteral(
        "\nSave the report to keep the state of every file that did not go, before sending the folder again.");
    QPointer<VLMainWindowController> self(this);
    // The default (Return) saves: the answer that loses nothing.
    presentModalConfirmation(
        text, QStringLiteral("Bulk upload stopped"), QStringLiteral("CLOSE"), QStringLiteral("SAVE REPORT"),
        [self, csv](bool save) {
            if (!save || !self) return;
            // Carries the report's text with it: the records it was built from are cleared by now,
            // and the path may be chosen much later. The window is held weakly for the same
            // reason.
            auto saveTo = [self, csv](const QString& path) {
                if (path.isEmpty()) return;
                QString error;
                if (!VLBulkUploadReportViewController::writeReport(csv, path, &error) && self)
                    self->presentModalErrorMessage(QStringLiteral("The report could not be saved: %1").arg(error));
                else
                    qInfo("vellora: the stopped bulk upload's report is saved");
            };
            if (stoppedRunReportPathChooser())
                stoppedRunReportPathChooser()(saveTo);
            else
                VLBulkUploadReportViewController::chooseReportPath(self->window(), saveTo);
        });
}

// ---- Files dropped on the window ----

void VLMainWindowController::dropFiles(const QStringList& paths) {
    // Tested again although the drag was already checked, because this can be called without a
    // drag and the screen can change before the drop. The files then take the same way as those
    // the app is asked to open.
    if (!isShowingFilesList() || paths.isEmpty()) return;
    delegate_->applicationOpenFiles(paths);
}

void VLMainWindowController::setDragAndDropInProgress(bool inProgress) {
    dragAndDropInProgress_ = inProgress;
    // Placed again at the start of a drag and raised above the screen, since the placeholder is in
    // no layout and newer widgets may lie over it.
    dragAndDropPlaceholderView_->setGeometry(contentView_->geometry());
    dragAndDropPlaceholderView_->setVisible(inProgress);
    if (inProgress) dragAndDropPlaceholderView_->raise();
}

namespace {

QStringList localPaths(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        // Web addresses among the dropped items are left out: one file and one web link give one
        // path. A drop with no local file gives an empty list, which DragEnter takes as a refusal.
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    }
    return paths;
}

}  // namespace

// Sees the events of the window and of contentView_ before they do. True means that the event ends
// here, false that it goes on to the widget; resizes and activation are just observed and go on.
bool VLMainWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == contentView_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        fitModal();
        return false;
    }
    if (watched != window_.get()) return false;
    switch (event->type()) {
        case QEvent::WindowActivate: {
            // Without a focused control the keyboard would go nowhere.
            QWidget* focused = window_->focusWidget();
            if (!focused || focused == window_.get() || !focused->isVisible()) {
                if (currentModal_)
                    currentModal_->takeFocus();
                else if (currentViewController_ && initialFocusOf(currentViewController_))
                    initialFocusOf(currentViewController_)->setFocus(Qt::ActiveWindowFocusReason);
            }
            return false;
        }
        case QEvent::Close:
            // Closing the window hides it; the app goes on (tray, menu bar,
            // a second start shows it again).
            if (!delegate_->isTerminating()) {
                // Two steps are needed: ignoring the event tells Qt that the close is refused, and
                // returning true keeps the window from handling it itself. While the app is
                // terminating the event passes, so that the window really closes.
                event->ignore();
                window_->hide();
                return true;
            }
            return false;
        case QEvent::DragEnter: {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            // The drag is judged once, on entry: the files list must show, with no dialog over it,
            // and at least one local file must be carried. The result is kept in
            // dragAndDropInProgress_ for the moves and the drop that follow.
            if (isShowingFilesList() && !currentModal_ && !localPaths(drag->mimeData()).isEmpty()) {
                if (QWidget* focused = window_->focusWidget()) focused->clearFocus();
                setDragAndDropInProgress(true);
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            // The carried data is not read again for each move. The screen is tested again, as it
            // can change while the drag hovers.
            if (dragAndDropInProgress_ && isShowingFilesList()) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::DragLeave:
            setDragAndDropInProgress(false);
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            // Read before the next line resets it. It tells whether the entry was accepted; the
            // placeholder goes in both cases.
            const bool wasInProgress = dragAndDropInProgress_;
            setDragAndDropInProgress(false);
            if (!wasInProgress) {
                drop->ignore();
                return true;
            }
            drop->setDropAction(Qt::CopyAction);
            // Accepted before the files are handed on, so that the drag source has its answer set
            // as a copy whatever becomes of the files.
            drop->accept();
            dropFiles(localPaths(drop->mimeData()));
            return true;
        }
        default:
            return false;
    }
}

}  // namespace vellora
