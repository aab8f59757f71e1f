#pragma once

// The fake portal run as a program of its own (vellora-portal) for a
// benchmark: started on a free port, and stopped at the end of its scope with
// nothing left behind, neither the process nor the files it stored.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/prctl.h>

#include <csignal>

#include "services/network/VLAPIClient.h"

namespace vellora::bench {

class PortalProgram {
public:
    explicit PortalProgram(const QString& fixture) {
        if (!scratch_.isValid()) qFatal("no temporary folder for the fake portal");
        // The portal keeps the uploads it takes under its TMPDIR: this
        // folder, removed with this object, also when the portal had to be
        // killed before it could remove them itself.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), scratch_.path());
        process_.setProcessEnvironment(environment);
        // A benchmark that dies (a qFatal) takes its portal with it: the
        // portal stops on SIGTERM as on any other.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(VL_PORTAL_PROGRAM),
                       {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--fixture"), fixture});
        if (!process_.waitForReadyRead(30000)) qFatal("the fake portal did not start");
        const QByteArray banner = process_.readLine().trimmed();
        port_ = banner.mid(banner.lastIndexOf(':') + 1).toInt();
        if (port_ <= 0) qFatal("the fake portal printed no port: %s", banner.constData());
    }
    ~PortalProgram() { stop(); }
    PortalProgram(const PortalProgram&) = delete;
    PortalProgram& operator=(const PortalProgram&) = delete;

    int port() const { return port_; }

    // Ends the portal: its workers wait for the next request on every open
    // connection (5 s), so the app's idle connections are closed first; then
    // a SIGTERM, a generous wait for its own clean stop, and a kill only as
    // the last resort.
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        VLAPIClient::clearConnectionCaches();
        process_.terminate();
        if (process_.waitForFinished(60000)) return;
        qWarning("the fake portal did not stop within 60 s of SIGTERM: killed");
        process_.kill();
        process_.waitForFinished(-1);
    }

private:
    QTemporaryDir scratch_;
    QProcess process_;
    int port_ = 0;
};

}  // namespace vellora::bench
