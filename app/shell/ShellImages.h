#pragma once

// The shell's pictures, drawn in code: the app's icon (window, tray).

#include <QIcon>

namespace vellora::shellimages {

QIcon applicationIcon();
QIcon statusBarIcon();

}  // namespace vellora::shellimages
