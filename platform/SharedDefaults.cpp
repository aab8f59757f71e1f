/*
 * Builds the paths of two INI files in one settings folder and opens either as a QSettings object.
 */
#include "SharedDefaults.h"

#include <QDir>
#include <QStandardPaths>

#include "foundation/Constants.h"

namespace vellora::platform {
namespace {

QString settingsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Vellora");
}

}  // namespace

QString sharedDefaultsFile() {
    return settingsFolder() + QLatin1Char('/') + QString::fromLatin1(VLSharedApplicationGroupIdentifier) +
           QStringLiteral(".ini");
}

std::unique_ptr<QSettings> sharedGroupDefaults() {
    // The caller owns a new object per call; within one process, QSettings objects on the same
    // file see each other's changes before they are written.
    return std::make_unique<QSettings>(sharedDefaultsFile(), QSettings::IniFormat);
}

QString appDefaultsFile() {
    return settingsFolder() + QLatin1Char('/') + QString::fromLatin1(VLVelloraBundleId) + QStringLiteral(".ini");
}

std::unique_ptr<QSettings> appDefaults() {
    return std::make_unique<QSettings>(appDefaultsFile(), QSettings::IniFormat);
}

}  // namespace vellora::platform
