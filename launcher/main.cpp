// LoginLauncher: started by the desktop session at login (through the
// autostart entry the app writes). It marks the start as a login start in the
// settings it shares with the app and starts the app, which then stays in the
// background and signs in with the credentials kept for launch at login.
// Whatever happens, it ends with status 0.

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include "SharedDefaults.h"
#include "SingleInstance.h"
#include "foundation/Constants.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    // An instance already runs: a second one must not start, and a mark left
    // now would wrongly mark the next manual start as a login start.
    if (vellora::platform::SingleInstance::isHeld()) return 0;

    // The app lives beside the helper.
    const QString program =
        QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() + QStringLiteral("/vellora");

    {
        auto shared = vellora::platform::sharedGroupDefaults();
        shared->setValue(QString::fromLatin1(VLLaunchedFromHelperSharedDefaultsKey), true);
        // Written out before the app starts, so the app finds the mark.
        shared->sync();
    }

    QProcess::startDetached(program, {});
    return 0;
}
