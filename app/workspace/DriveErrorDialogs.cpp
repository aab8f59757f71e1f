/*
 * Matches an error by domain and code to one of two set-up dialogs, or passes it on to the plain
 * error dialog. The text functions build the HTML bodies, and the user's answer comes back through
 * a callback that may open the FUSE page. No state is kept between calls.
 */
#include "workspace/DriveErrorDialogs.h"

#include "kit/Palette.h"

#include "foundation/Constants.h"
#include "foundation/FuseError.h"

namespace vellora::drivedialogs {
namespace {

// The body goes in as markup, unescaped: callers escape whatever they put into it.
QString styled(const QString& body) {
    return QStringLiteral("<div style=\"color:%1; font-size:14px;\">%2</div>")
        .arg(color::vl_popoverItemTextColor().name(), body);
}

QUrl fusePage() {
    return QUrl(QString::fromLatin1(VLInstallFuseURL));
}

}  // namespace

bool isDriveError(const Error& error, int code) {
    // The code alone is not enough, since another domain may use the same number.
    return error.domain() == QString::fromStdString(fuse::fuseErrorDomain()) && error.code() == code;
}

QString fuseMissingText() {
    return styled(QStringLiteral("<b>Vellora drive requires a third party tool called FUSE (fusermount3, from the "
                                 "fuse3 package). Please <a href=\"%1\">download</a> and install it first, then "
                                 "restart Vellora.</b>")
                      .arg(fusePage().toString().toHtmlEscaped()));
}

QString fuseUnusableText() {
    return styled(
        QStringLiteral("Vellora Drive requires the FUSE driver to operate. To continue, please make the "
                       "device /dev/fuse usable for your account (load the fuse kernel module and allow "
                       "your user to open the device).<br><br>After that go to the three dots menu icon "
                       "and click on the <b>Connect Vellora Drive</b> menu item in Vellora Desktop App."));
}

void showDriveError(const Error& error, const WorkspaceDialogs& dialogs, std::function<void(const QUrl&)> openUrl) {
    const bool missing = isDriveError(error, int(fuse::FuseError::osxFuseNotAvailable));
    const bool unusable = isDriveError(error, int(fuse::FuseError::osxFuseNotLoadable));
    // Without a confirmation presenter even a set-up error falls back to the plain dialog; calling
    // the empty function would throw.
    if ((!missing && !unusable) || !dialogs.presentModalConfirmationAttributedString) {
        dialogs.error(error);
        return;
    }
    // Owns its copy of the opener, so it stays valid if the answer comes after this function has
    // returned. Dismissing, or an unset opener, opens nothing.
    auto open = [openUrl = std::move(openUrl)](bool confirmed) {
        if (confirmed && openUrl) openUrl(fusePage());
    };
    // Past the check above exactly one of the two flags is true, so the other branch can only be
    // the unusable device.
    if (missing) {
        dialogs.presentModalConfirmationAttributedString(fuseMissingText(), QStringLiteral("FUSE not found"),
                                                         QStringLiteral("Dismiss"), QStringLiteral("Ok"), open);
    } else {
        dialogs.presentModalConfirmationAttributedString(fuseUnusableText(), QStringLiteral("FUSE Device"),
                                                         QStringLiteral("Dismiss"),
                                                         QStringLiteral("Open FUSE Documentation"), open);
    }
}

}  // namespace vellora::drivedialogs
