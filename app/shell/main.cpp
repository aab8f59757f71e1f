// vellora: the desktop app. One instance per user: a second start hands its
// files (or just the request to show the window) to the running one over the
// session bus and ends. SIGTERM, SIGINT and the desktop session's end quit
// at once (nobody may be there to answer the question a Quit asks while
// uploads run; the log names the uploads stopped): the drive is unmounted
// first.

#include "bulk/BulkUploadTree.h"
#include "kit/DialogKeyboard.h"
#include "kit/KeyboardTrace.h"
#include "shell/AppDelegate.h"
#include "shell/CrashLog.h"
#include "shell/DesktopBus.h"
#include "shell/FilesListScreen.h"
#include "shell/ShellImages.h"
#include "shell/VLMainWindowController.h"

#include "SingleInstance.h"
#include "foundation/DriveLog.h"

#include <QApplication>
#include <QDir>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int number) {
    const char byte = char(number);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything can crash, and before the drive takes standard error.
    vellora::crashlog::install(
        QString::fromStdString((vellora::fuse::defaultLogFolder() / "Vellora_FUSE.log").string()));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellora"));
    QApplication::setApplicationVersion(QStringLiteral(VL_PRODUCT_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.vellora.Vellora"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(vellora::shellimages::applicationIcon());
    vellora::installKeyboardTraceIfAsked();
    // Every dialog gives the keyboard back where it found it.
    vellora::dialogkeyboard::install();

    const QStringList files = vellora::AppDelegate::pathsFromArguments(app.arguments().mid(1), QDir::currentPath());

    auto instance = vellora::platform::SingleInstance::acquire();
    if (!instance) {
        // The running app shows its window and takes the files.
        if (vellora::DesktopBus::sendOpenFiles(files)) return 0;
        qWarning("Vellora is already running, and could not be reached over the session bus.");
        return 1;
    }

    vellora::AppDelegate delegate;
    // The program's files list is the workspace's; tests of the shell alone
    // keep its minimal one.
    vellora::VLMainWindowController::setBulkUploadInProgressProvider(
        [] { return vellora::VLBulkUploadState::uploadingInProgress(); });
    vellora::FilesListScreen::setFactory([&delegate]() -> QWidget* {
        auto* window = delegate.mainWindowController();
        return window ? window->makeWorkspaceFilesList() : nullptr;
    });

    if (::pipe(signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&delegate] {
            char byte = 0;
            [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
            delegate.terminateAskedBy(byte == SIGINT ? "SIGINT" : "SIGTERM");
        });
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    // The desktop session is ending: quit as Quit does.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                     [&delegate](QSessionManager&) { delegate.terminateAskedBy("the desktop session's end"); });

    QTimer::singleShot(0, &delegate, [&delegate, files] {
        delegate.applicationDidFinishLaunching();
        if (!files.isEmpty()) delegate.handleOpenFilesRequest(files);
    });
    return app.exec();
}
