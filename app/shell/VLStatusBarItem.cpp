/*
 * Puts an icon and menu in the tray and passes the choices on to the app delegate or the main
 * window. setup builds both in the signed-out state and then listens for the sign-in and sign-out
 * notifications, so it should run before the first sign-in. From then on setLoggedIn switches the
 * session-bound actions and creates or drops the clients controller, which the refresh command
 * uses.
 */
#include "shell/VLStatusBarItem.h"

#include "shell/AppDelegate.h"
#include "shell/ShellImages.h"
#include "shell/VLMainWindowController.h"

#include "services/data/VLClientsController.h"
#include "services/network/VLAPIClient.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/NotificationCenter.h"

#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

namespace vellora {

VLStatusBarItem::VLStatusBarItem(AppDelegate* delegate) : delegate_(delegate) {}

VLStatusBarItem::~VLStatusBarItem() {
    // The callbacks capture this object, so they must be unregistered before it goes away.
    for (int token : observers_) NotificationCenter::defaultCenter().removeObserver(token);
}

void VLStatusBarItem::setup() {
    // The icon doubles as the mark that setup has run. Without this check a second call would
    // register the observers again and overwrite the tokens the destructor needs.
    if (statusItem_) return;
    statusItem_ = new QSystemTrayIcon(shellimages::statusBarIcon(), this);
    statusItem_->setToolTip(delegate_->applicationDisplayName());

    // A QMenu cannot be a child of a plain QObject, and setContextMenu does not take ownership, so
    // the menu is held by the unique_ptr. The icon is a child of this object.
    menu_ = std::make_unique<QMenu>();
    menu_->addAction(QStringLiteral("Open Vellora"), this, [this] { openVelloraMenuItemDidClick(); });
    bulkUploadAction_ = menu_->addAction(QStringLiteral("Bulk Upload"), this, [this] { bulkUploadMenuItemDidClick(); });
    refreshAction_ =
        menu_->addAction(QStringLiteral("Refresh Server Data"), this, [this] { refreshServerDataMenuItemDidClick(); });
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("About Vellora"), this, [this] { aboutMenuItemDidClick(); });
    logoutAction_ = menu_->addAction(QStringLiteral("Sign Out"), this, [this] { logoutMenuItemDidClick(); });
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Quit Vellora"), this, [this] { exitMenuItemDidClick(); });
    statusItem_->setContextMenu(menu_.get());
    connect(statusItem_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is a plain click. Other reasons, such as the request for the context menu, must
        // not bring up the window.
        if (reason == QSystemTrayIcon::Trigger) openVelloraMenuItemDidClick();
    });
    // Comes after the actions are made, because setLoggedIn skips those that are still null and
    // they would stay enabled.
    setLoggedIn(false);
    if (QSystemTrayIcon::isSystemTrayAvailable()) statusItem_->show();

    auto& center = NotificationCenter::defaultCenter();
    observers_[0] = center.addObserver(QString::fromLatin1(VLUserDidLoginNotification), this,
                                       [this](const Notification&) { setLoggedIn(true); });
    observers_[1] = center.addObserver(QString::fromLatin1(VLUserDidLogoutNotification), this,
                                       [this](const Notification&) { setLoggedIn(false); });
}

void VLStatusBarItem::setLoggedIn(bool loggedIn) {
    isUserLoggedIn_ = loggedIn;
    // Each sign-in gets a new controller on the persistence controller current at that moment;
    // sign-out destroys it.
    clientsController_ = loggedIn ? std::make_unique<VLClientsController>(delegate_->persistenceController()) : nullptr;
    if (bulkUploadAction_) bulkUploadAction_->setEnabled(loggedIn);
    if (refreshAction_) refreshAction_->setEnabled(loggedIn);
    if (logoutAction_) logoutAction_->setEnabled(loggedIn);
}

void VLStatusBarItem::openVelloraMenuItemDidClick() {
    delegate_->activateApplication();
}

void VLStatusBarItem::bulkUploadMenuItemDidClick() {
    // Checked here as well as through the disabled action, since the method is public and can be
    // called without the menu.
    if (!isUserLoggedIn_) return;
    delegate_->activateApplication();
    delegate_->mainWindowController()->presentBulkUploadViewController();
}

void VLStatusBarItem::refreshServerDataMenuItemDidClick() {
    // The controller exists only while signed in, so this is also the sign-in check.
    if (!clientsController_) return;
    // The files list shown refreshes what it shows.
    if (delegate_->mainWindowController()->refreshShownFilesList()) return;
    // The download can outlast the window, so the completion holds it weakly and drops the error
    // once it is gone.
    QPointer<VLMainWindowController> window(delegate_->mainWindowController());
    clientsController_->downloadAllClientsFilteredBy(QString(),
                                                     [window](const auto&, const std::optional<Error>& error) {
                                                         // Success and a cancelled download end quietly;
                                                         // other errors are shown in the window.
                                                         if (!error || error->code() == URLErrorCancelled || !window)
                                                             return;
                                                         window->presentModalError(*error);
                                                     });
}

void VLStatusBarItem::aboutMenuItemDidClick() {
    delegate_->mainWindowController()->presentAboutModal();
}

void VLStatusBarItem::logoutMenuItemDidClick() {
    // The menu does not change here: it waits for the sign-out notification, so an answer of no
    // leaves it as it was.
    delegate_->mainWindowController()->askToSignOut();
}

void VLStatusBarItem::exitMenuItemDidClick() {
    delegate_->requestQuit();
}

}  // namespace vellora
