#pragma once

// The drive's set-up dialogs, one set for every screen that connects the
// drive (the offers after sign-in, the files list's menu): FUSE missing
// (the drive's code 100) and /dev/fuse unusable (200), both with a link to
// the FUSE page. Only errors of the drive's own domain get them; any other
// error, and the drive's other codes, show as plain errors.

#include "services/network/Error.h"
#include "workspace/WorkspaceDialogs.h"

#include <QString>
#include <QUrl>

#include <functional>

namespace vellora::drivedialogs {

// Presents the dialog that fits the error through `dialogs`; confirming a
// set-up dialog opens the FUSE page with `openUrl`.
void showDriveError(const Error& error, const WorkspaceDialogs& dialogs, std::function<void(const QUrl&)> openUrl);

// Whether the error is the drive's own, with that code.
bool isDriveError(const Error& error, int code);

// The texts, as the dialogs show them.
QString fuseMissingText();
QString fuseUnusableText();

}  // namespace vellora::drivedialogs
