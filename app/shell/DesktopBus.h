#pragma once

// The app on the session bus (ShellBusContract.h): it owns the app's bus
// name, serves "OpenFiles" for a second start, and hears the three signals
// of outside senders, handing each to the app's delegate.

#include <QObject>
#include <QString>
#include <QStringList>

namespace vellora {

class AppDelegate;

class DesktopBus : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.vellora.Vellora")
public:
    explicit DesktopBus(AppDelegate* delegate);
    ~DesktopBus() override;

    // Whether the bus name and the object are ours.
    bool isRegistered() const { return registered_; }

    // A second start's request; relative paths were made absolute by it.
    static bool sendOpenFiles(const QStringList& paths);

public slots:
    Q_SCRIPTABLE void OpenFiles(const QStringList& paths);

private slots:
    void onPrinter(const QString& spoolFilePath, const QString& fileName);
    void onActivate();
    void onFinderSync(const QStringList& paths);

private:
    AppDelegate* delegate_;
    bool registered_ = false;
};

}  // namespace vellora
