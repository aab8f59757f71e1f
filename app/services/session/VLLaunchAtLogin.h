#pragma once

// Launch at login: an autostart entry of the desktop session
// ($XDG_CONFIG_HOME/autostart/vellora-launcher.desktop) that starts the
// LoginLauncher helper, which starts the app in the background.

#include <QObject>
#include <QString>

namespace vellora {

class VLLaunchAtLogin : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    // Reads the current state from the autostart folder.
    explicit VLLaunchAtLogin(QObject* parent = nullptr);

    // The last known state.
    bool enabled() const { return enabled_; }
    // Writes or removes the autostart entry. When that fails the state stays
    // as it was and enabledChanged is sent again with it, so a switch bound
    // to it falls back to the real state.
    void setEnabled(bool enabled);

    // Whether the session will start the helper at login: our entry exists,
    // names the helper, and is neither hidden nor switched off.
    bool readCurrentState() const;

    static QString autostartEntryPath();
    // The helper beside the running program, unless set (tests).
    static QString launcherProgram();
    static void setLauncherProgram(const QString& program);

    // The entry's text for the helper at that path; empty when the path
    // cannot be written into an entry (a line break in it).
    static QByteArray autostartEntry(const QString& launcherProgram);

signals:
    void enabledChanged(bool enabled);

private:
    bool enabled_ = false;
};

}  // namespace vellora
