#pragma once

// What the upload form, the detail panes and the pickers need of the main
// window besides its error dialogs: the browser, the modal window that
// holds the new-bill form, and the short delay before a picker reveals its
// choice (injectable so that tests run fast). An unset function does
// nothing.

#include "workspace/WorkspaceDialogs.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>

namespace vellora {

struct DetailPanesEnvironment {
    WorkspaceDialogs dialogs;
    std::function<void(const QUrl& url)> openURL;
    // Shows `content` (owned by the window from then on) in the main
    // window's modal window titled `title`; its close button runs
    // `closeHandler`.
    std::function<void(QWidget* content, const QString& title, std::function<void()> closeHandler)> presentModalWindow;
    std::function<void()> dismissModalWindow;
    // A picker selects and scrolls to its choice this long after a reload.
    std::chrono::milliseconds revealDelay{200};

    void open(const QUrl& url) const {
        if (openURL) openURL(url);
    }
};

}  // namespace vellora
