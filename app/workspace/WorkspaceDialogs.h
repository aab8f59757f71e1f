#pragma once

// What the workspace screens need of the main window: its dialog queue and
// its screen switches. The main window controller fills these in; tests
// record them. An unset function does nothing.

#include "services/network/Error.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace vellora {

struct WorkspaceDialogs {
    std::function<void(const Error& error)> presentModalError;
    // The same dialog; `dismissed` runs once it has gone. A form the portal
    // refused comes back there, over the screen rather than under the dialog.
    std::function<void(const Error& error, std::function<void()> dismissed)> presentModalErrorThen;
    std::function<void(const QString& text, const QString& title)> presentModalMessage;
    // The completion gets true on confirmation, after the dialog is gone.
    std::function<void(const QString& text, const QString& title, const QString& cancelTitle,
                       const QString& confirmTitle, std::function<void(bool)> completion)>
        presentModalConfirmation;
    // The same question with the cancelling answer as the default (the
    // keyboard on it as the dialog opens): for a question whose YES would
    // undo what the person or the app already did.
    std::function<void(const QString& text, const QString& title, const QString& cancelTitle,
                       const QString& confirmTitle, std::function<void(bool)> completion)>
        presentModalConfirmationCancelByDefault;
    // `html` is our own formatted text (never portal or user text); links in
    // it open in the browser.
    std::function<void(const QString& html, const QString& title, const QString& cancelTitle,
                       const QString& confirmTitle, std::function<void(bool)> completion)>
        presentModalConfirmationAttributedString;

    // An error of an outage of the portal opens no dialog while another
    // outage's is open, nor until the portal has answered again
    // (PortalOutage): the screens say the rest on their rows.
    void error(const Error& value) const;
    // Where no dialog can wait for its reader, or none is opened for the
    // error, `dismissed` runs at once.
    void error(const Error& value, std::function<void()> dismissed) const;
    void message(const QString& text, const QString& title) const {
        if (presentModalMessage) presentModalMessage(text, title);
    }
    void confirm(const QString& text, const QString& title, const QString& cancelTitle, const QString& confirmTitle,
                 std::function<void(bool)> completion) const {
        if (presentModalConfirmation)
            presentModalConfirmation(text, title, cancelTitle, confirmTitle, std::move(completion));
    }
    void confirmCancelByDefault(const QString& text, const QString& title, const QString& cancelTitle,
                                const QString& confirmTitle, std::function<void(bool)> completion) const {
        if (presentModalConfirmationCancelByDefault)
            presentModalConfirmationCancelByDefault(text, title, cancelTitle, confirmTitle, std::move(completion));
        else
            confirm(text, title, cancelTitle, confirmTitle, std::move(completion));
    }
};

// Screen switches the files list and the history ask the main window for.
struct WorkspaceNavigation {
    std::function<void()> presentUploadHistoryViewController;
    std::function<void()> presentFilesListViewController;
    std::function<void()> presentBulkUploadViewController;
    std::function<void()> presentAboutModal;
    std::function<void()> logout;
    std::function<void()> terminate;
    // Opens a web page in the browser; tests record the URL.
    std::function<void(const QUrl& url)> openURL;
    // Brings the app and its window to the front (files arrived).
    std::function<void()> activateApplication;
    // The paths the shell kept for the files list, taken once.
    std::function<QStringList()> takePendingOpenFiles;
};

}  // namespace vellora
