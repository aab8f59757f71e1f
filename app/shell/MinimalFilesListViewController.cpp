/*
 * Builds the small files list in its constructor and fills it from the paths the shell has kept.
 * Paths come in one way only, through takeKeptPaths(), which runs once during construction and
 * again on each open-files notification. Each call adds to what is already listed, and nothing
 * here removes a row. The widget registers for the notification when it is made and withdraws in
 * its destructor.
 */
#include "shell/MinimalFilesListViewController.h"

#include "shell/AppDelegate.h"
#include "shell/VLMainWindowController.h"

#include "kit/Fonts.h"
#include "kit/Palette.h"
#include "kit/VLButton.h"

#include "services/records/User.h"
#include "services/session/VLUserService.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/NotificationCenter.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace vellora {

MinimalFilesListViewController::MinimalFilesListViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("filesList"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    heading_ = new QLabel(QStringLiteral("Files to upload"), this);
    heading_->setTextFormat(Qt::PlainText);
    heading_->setFont(font::vl_boldFontWithSize(18));
    header->addWidget(heading_, 1);
    auto* delegate = AppDelegate::shared();
    // Null without a delegate or a signed-in user; the header then shows no name.
    if (const User* user =
            delegate ? VLUserService::currentlyLoggedInUserWithPersistenceController(delegate->persistenceController())
                     : nullptr) {
        auto* who = new QLabel(user->username(), this);
        who->setTextFormat(Qt::PlainText);
        who->setFont(font::vl_regularFontWithSize(13));
        header->addWidget(who);
    }
    logoutButton_ = new VLButton(this);
    logoutButton_->setVl_type(VLButtonTypeOutlined);
    logoutButton_->setText(QStringLiteral("SIGN OUT"));
    // The delegate is looked up at the click, not captured, so the button does nothing once there
    // is none.
    logoutButton_->setButtonDidClickHandler([] {
        if (auto* delegate = AppDelegate::shared()) delegate->mainWindowController()->askToSignOut();
    });
    header->addWidget(logoutButton_);
    column->addLayout(header);

    emptyLabel_ = new QLabel(
        QStringLiteral("Drop files on this window, open them with Vellora or print them to add them here."), this);
    emptyLabel_->setTextFormat(Qt::PlainText);
    emptyLabel_->setWordWrap(true);
    emptyLabel_->setFont(font::vl_regularFontWithSize(14));
    QPalette look = emptyLabel_->palette();
    look.setColor(QPalette::WindowText, color::vl_lightTitleTextColor());
    emptyLabel_->setPalette(look);
    column->addWidget(emptyLabel_);

    list_ = new QListWidget(this);
    list_->setFont(font::vl_regularFontWithSize(14));
    column->addWidget(list_, 1);
    // initialFocusOf() returns this proxy, so the keyboard starts on the list and not on the first
    // control in reading order.
    setFocusProxy(list_);

    // Needs list_ and emptyLabel_ to exist already, so it comes after both are made.
    takeKeptPaths();
    observer_ = NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(VLAppDelegateOpenFilesNotification),
                                                                this, [this](const Notification&) {
                                                                    // A list the window let go of takes nothing.
                                                                    if (!parentWidget()) return;
                                                                    if (auto* delegate = AppDelegate::shared())
                                                                        delegate->activateApplication();
                                                                    takeKeptPaths();
                                                                });
}

MinimalFilesListViewController::~MinimalFilesListViewController() {
    // The handler captures this widget, so its registration must not outlive it.
    NotificationCenter::defaultCenter().removeObserver(observer_);
}

// Without a delegate nothing changes, and the hint stays as it was. A path handed over twice gets
// two rows, since duplicates are not looked for.
void MinimalFilesListViewController::takeKeptPaths() {
    auto* delegate = AppDelegate::shared();
    if (!delegate) return;
    for (const QString& path : delegate->takePendingOpenFiles()) {
        paths_.append(path);
        // Names are shown as text, never as markup.
        auto* item = new QListWidgetItem(QFileInfo(path).fileName(), list_);
        item->setToolTip(path);
    }
    emptyLabel_->setVisible(paths_.isEmpty());
}

}  // namespace vellora
