#pragma once

#include <memory>

#include <QSettings>
#include <QString>

namespace vellora::platform {

// The settings shared by the app and the launch-at-login helper (the
// application group's defaults): one INI file,
// $XDG_CONFIG_HOME/Vellora/<application group>.ini.
QString sharedDefaultsFile();
std::unique_ptr<QSettings> sharedGroupDefaults();

// The app's own settings: $XDG_CONFIG_HOME/Vellora/<bundle id>.ini.
QString appDefaultsFile();
std::unique_ptr<QSettings> appDefaults();

}  // namespace vellora::platform
