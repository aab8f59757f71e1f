#include "shell/SignInOffers.h"

#include "shell/AppDelegate.h"
#include "shell/VLMainWindowController.h"
#include "workspace/DriveErrorDialogs.h"

#include "kit/Palette.h"

#include "services/records/User.h"
#include "services/session/VLAuthManager.h"
#include "services/session/VLCredentials.h"
#include "services/session/VLUserService.h"
#include "services/store/VLPersistenceController.h"

#include "foundation/Constants.h"

#include <QTimer>

#include <memory>
#include <optional>
#include <utility>

namespace vellora {
namespace {

struct DriveToRemount {
    QString firm;
    QString login;
};

std::optional<DriveToRemount>& driveToRemount() {
    static std::optional<DriveToRemount> remembered;
    return remembered;
}

QString styled(const QString& body) {
    return QStringLiteral("<div style=\"color:%1; font-size:14px;\">%2</div>")
        .arg(color::vl_popoverItemTextColor().name(), body);
}

}  // namespace

SignInOffers::SignInOffers(AppDelegate* delegate, QString firm, QString login, QString authToken)
    : delegate_(delegate), firm_(std::move(firm)), login_(std::move(login)), authToken_(std::move(authToken)) {
    if (auto* controller = delegate ? delegate->persistenceController() : nullptr)
        generation_ = controller->generation();
}

bool SignInOffers::isSameSession() const {
    if (!delegate_) return false;
    auto* controller = delegate_->persistenceController();
    if (!controller || controller->generation() != generation_) return false;
    const User* user = VLUserService::currentlyLoggedInUserWithPersistenceController(controller);
    return user && user->authToken() == authToken_ && !authToken_.isEmpty();
}

void SignInOffers::proposeBiometricsAuth() const {
    if (!delegate_) return;
    auto manager = std::make_shared<VLAuthManager>();
    const VLLoginItem fresh = VLLoginItem::initWithFirm(firm_, login_);
    std::optional<VLLoginItem> item = manager->loginItem();
    // Another firm or login starts a new remembered login, flags off.
    if (!item || !item->isEqual(fresh)) {
        item = fresh;
        manager->setLoginItem(item);
    }
    if (!manager->canEvaluteBiometricsAuthPolicy()) return;
    if (item->isBiometricsAuthProposed || item->isBiometricsAuthEnabled) return;
    item->isBiometricsAuthProposed = true;
    manager->setLoginItem(item);

    const SignInOffers offers = *this;
    auto* offer = delegate_->mainWindowController()->presentModalConfirmation(
        QStringLiteral("Do you want to enable biometric authentication?"), QStringLiteral("Biometric Authentication"),
        QStringLiteral("NO"), QStringLiteral("YES"), [offers, manager](bool confirmed) {
            // Another user's session must not get this user's item.
            if (!confirmed || !offers.isSameSession()) return;
            const auto credentials = VLCredentials::initWithFirm(offers.firm_, offers.login_, offers.authToken_);
            if (!credentials) return;
            manager->saveCredentials(*credentials, [offers, manager](const std::optional<Error>& error) {
                QTimer::singleShot(0, offers.delegate_, [offers, manager, error] {
                    if (!offers.delegate_) return;
                    if (error) {
                        offers.delegate_->mainWindowController()->presentModalError(*error);
                        return;
                    }
                    auto current = manager->loginItem();
                    if (current && current->isEqual(VLLoginItem::initWithFirm(offers.firm_, offers.login_))) {
                        current->isBiometricsAuthEnabled = true;
                        manager->setLoginItem(current);
                    }
                });
            });
        });
    VLMainWindowController::markAsSessionDialog(offer);
}

void SignInOffers::proposeInstallPrinterDriver() const {
    // There is no printer driver package on this platform: nothing to offer.
}

QString SignInOffers::connectDriveText() {
    return styled(
        QStringLiteral("<b>Do you want to add a Vellora network drive to access your docs from the file "
                       "manager on your computer?</b><br><br>Please note, the installation may take a few "
                       "minutes."));
}

void SignInOffers::rememberDriveToRemount(const QString& firm, const QString& login) {
    driveToRemount() = DriveToRemount{firm, login};
}

void SignInOffers::forgetDriveToRemount() {
    driveToRemount().reset();
}

bool SignInOffers::takeDriveToRemount() const {
    const std::optional<DriveToRemount> remembered = std::exchange(driveToRemount(), std::nullopt);
    return remembered && remembered->firm.compare(firm_, Qt::CaseInsensitive) == 0 &&
           remembered->login.compare(login_, Qt::CaseInsensitive) == 0;
}

void SignInOffers::proposeConnectVelloraDrive() const {
    if (!delegate_) return;
    const bool remount = takeDriveToRemount();
    // The drive of the session that just ended may still be going: it does
    // not count, and a new one mounts once it is gone.
    if (VLUserService(delegate_->persistenceController()).isVelloraDriveConnectedOrConnecting()) return;
    // The user had the drive when the session ended: it comes back without
    // asking again.
    if (remount) return connectDrive();
    const SignInOffers offers = *this;
    auto* offer = delegate_->mainWindowController()->presentModalConfirmationAttributedString(
        connectDriveText(), QStringLiteral("Vellora Linux Application network drive connection"), QStringLiteral("NO"),
        QStringLiteral("YES"), [offers](bool confirmed) {
            // Another user's drive must not mount for this one's "YES".
            if (!confirmed || !offers.isSameSession()) return;
            offers.connectDrive();
        });
    VLMainWindowController::markAsSessionDialog(offer);
}

void SignInOffers::connectDrive() const {
    if (!delegate_) return;
    // The service lives until its answer, whatever happens to screens.
    auto* service = new VLUserService(delegate_->persistenceController());
    const SignInOffers offers = *this;
    service->connectVelloraDriveWithAuthToken(authToken_, [offers, service](const std::optional<Error>& error) {
        service->deleteLater();
        QTimer::singleShot(0, offers.delegate_, [offers, error] { offers.driveMountDidFinish(error); });
    });
}

void SignInOffers::driveMountDidFinish(const std::optional<Error>& error) const {
    if (!delegate_) return;
    if (isSameSession()) {
        // A connect cancelled by a disconnect (the session ending, quit)
        // is no error of the user's.
        if (error && !VLUserService::isCancelledConnect(*error)) showDriveError(*error);
        return;
    }
    // The session ended while the drive was mounting: the drive holds its
    // revoked token and could only answer errors, so it goes at once (a
    // failure to mount is no longer this user's concern).
    if (!error) delegate_->unmountDriveOfEndedSession();
}

void SignInOffers::showDriveError(const Error& error) const {
    if (!delegate_) return;
    QPointer<AppDelegate> delegate = delegate_;
    drivedialogs::showDriveError(error, delegate_->mainWindowController()->workspaceDialogs(),
                                 [delegate](const QUrl& url) {
                                     if (delegate) delegate->openUrl(url);
                                 });
}

void SignInOffers::reconnectDriveIfRemembered() const {
    if (!delegate_) return;
    forgetDriveToRemount();
    const auto item = VLAuthManager().loginItem();
    if (!item || !item->shouldConnectDisk) return;
    auto* service = new VLUserService(delegate_->persistenceController());
    const SignInOffers offers = *this;
    service->connectVelloraDriveWithAuthToken(authToken_, [offers, service](const std::optional<Error>& error) {
        service->deleteLater();
        // A remembered drive that fails to mount stays quiet, as before.
        if (error) return;
        QTimer::singleShot(0, offers.delegate_, [offers] { offers.driveMountDidFinish(std::nullopt); });
    });
}

}  // namespace vellora
