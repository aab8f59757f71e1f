#pragma once

// The app in the desktop's tray: an icon drawn in code with a menu to open
// the window, start a bulk upload, refresh the portal data (the files
// list's, when it is shown), open About, sign out and quit. It
// follows the session through the sign-in and sign-out notifications. A
// desktop without a tray simply shows none; the window's menu bar carries
// the same commands.

#include <QObject>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace vellora {

class AppDelegate;
class VLClientsController;

class VLStatusBarItem : public QObject {
    Q_OBJECT
public:
    explicit VLStatusBarItem(AppDelegate* delegate);
    ~VLStatusBarItem() override;

    // Makes the tray icon once; a second call does nothing.
    void setup();

    bool isUserLoggedIn() const { return isUserLoggedIn_; }
    QSystemTrayIcon* statusItem() const { return statusItem_; }
    QMenu* menu() const { return menu_.get(); }
    VLClientsController* clientsController() const { return clientsController_.get(); }

    void openVelloraMenuItemDidClick();
    void bulkUploadMenuItemDidClick();
    void refreshServerDataMenuItemDidClick();
    void aboutMenuItemDidClick();
    void logoutMenuItemDidClick();
    void exitMenuItemDidClick();

private:
    void setLoggedIn(bool loggedIn);

    AppDelegate* delegate_;
    QSystemTrayIcon* statusItem_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    QAction* bulkUploadAction_ = nullptr;
    QAction* refreshAction_ = nullptr;
    QAction* logoutAction_ = nullptr;
    bool isUserLoggedIn_ = false;
    std::unique_ptr<VLClientsController> clientsController_;
    int observers_[2] = {0, 0};
};

}  // namespace vellora
