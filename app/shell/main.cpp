// vellora: the desktop app. One instance per user: a second start hands its
// files (or just the request to show the window) to the running one over the
// session bus and ends. SIGTERM, SIGINT and the desktop session's end take
// the same road as Quit: the drive is unmounted first.

#include "shell/AppDelegate.h"
#include "shell/DesktopBus.h"
#include "shell/ShellImages.h"

#include "SingleInstance.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// Paths from the command line, absolute against this start's folder; file
// URLs (from a file manager) become paths.
QStringList openedPaths(const QStringList& arguments) {
    QStringList paths;
    for (const QString& argument : arguments) {
        if (argument.isEmpty()) continue;
        QString path = argument;
        if (argument.startsWith(QStringLiteral("file:"))) {
            const QUrl url(argument);
            if (!url.isLocalFile()) continue;
            path = url.toLocalFile();
        }
        paths.append(QFileInfo(QDir::current(), path).absoluteFilePath());
    }
    return paths;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellora"));
    QApplication::setApplicationVersion(QStringLiteral(VL_PRODUCT_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.vellora.Vellora"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(vellora::shellimages::applicationIcon());

    const QStringList files = openedPaths(app.arguments().mid(1));

    auto instance = vellora::platform::SingleInstance::acquire();
    if (!instance) {
        // The running app shows its window and takes the files.
        return vellora::DesktopBus::sendOpenFiles(files) ? 0 : 1;
    }

    vellora::AppDelegate delegate;

    if (::pipe(signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&delegate] {
            char byte = 0;
            [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
            delegate.terminate();
        });
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    // The desktop session is ending: quit as Quit does.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                     [&delegate](QSessionManager&) { delegate.terminate(); });

    QTimer::singleShot(0, &delegate, [&delegate, files] {
        delegate.applicationDidFinishLaunching();
        if (!files.isEmpty()) delegate.handleOpenFilesRequest(files);
    });
    return app.exec();
}
