#pragma once

// Shared set-up of the session tests: a private settings folder (the app's
// settings and the autostart folder live under XDG_CONFIG_HOME), and a log
// catcher for the warnings the credentials store writes.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace vellora::test {

// Points XDG_CONFIG_HOME and XDG_DATA_HOME at a new folder for one test.
class PrivateConfigHome {
public:
    PrivateConfigHome() {
        oldConfig_ = qgetenv("XDG_CONFIG_HOME");
        oldData_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir_.path() + QStringLiteral("/data")));
    }
    ~PrivateConfigHome() {
        qputenv("XDG_CONFIG_HOME", oldConfig_);
        qputenv("XDG_DATA_HOME", oldData_);
    }

    QString root() const { return dir_.path(); }
    QString configHome() const { return dir_.path() + QStringLiteral("/config"); }

    // Whether any file below the folder holds the bytes.
    bool anyFileContains(const QByteArray& needle) const {
        QDirIterator it(dir_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle)) return true;
        }
        return false;
    }

private:
    QTemporaryDir dir_;
    QByteArray oldConfig_;
    QByteArray oldData_;
};

// Collects the messages written through qDebug/qWarning while it lives.
class LogCatcher {
public:
    LogCatcher() {
        messages().clear();
        previous_ = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { messages().append(text); });
    }
    ~LogCatcher() { qInstallMessageHandler(previous_); }

    static QStringList& messages() {
        static QStringList list;
        return list;
    }

private:
    QtMessageHandler previous_ = nullptr;
};

}  // namespace vellora::test
